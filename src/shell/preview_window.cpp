/*
 * Shows a built cartridge image as a tree of routes, stops and events, draws the selected event's
 * display lines, lists its script and plays announcements. The constructor opens the image into a
 * shared ImagePreview, fills the tree and wires the selection and buttons. play renders audio on a
 * worker thread that holds its own share of the preview. The result is accepted only if
 * generation_ still matches, so Stop, a newer play or EndOnRequest make stale renderings drop.
 * startSound copies the samples into pcm_, which sound_ feeds to a QAudioSink; stopSound clears
 * sink_ before stopping it.
 */
#include "shell/preview_window.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "image/image_layout.h"
#include "preview/board_lines.h"
#include "shell/board_view.h"

namespace korvis::shell {

using namespace image::image_layout;

namespace {

// Tree items carry the route, and for an event its index in the route, as item data.
constexpr int kRouteRole = Qt::UserRole;
// Every item carries the route; stops and events carry the stop; only events carry the event
// index. selectedEvents tells the kinds apart by which roles hold a valid QVariant.
constexpr int kEventRole = Qt::UserRole + 1;
constexpr int kStopRole = Qt::UserRole + 2;

QString Trimmed(const std::string& utf8) { return QString::fromStdString(utf8).trimmed(); }

// Codes the switch does not know are shown as two-digit hexadecimal.
QString ScriptText(const image::InspectedEvent& ev) {
    QStringList parts;
    for (const image::InspectedScriptCode& c : ev.script) {
        switch (c.code) {
            case kScriptVoice: parts << QStringLiteral("голос #%1").arg(c.voiceIndex); break;
            case kScriptPause: parts << QStringLiteral("пауза %1 мс").arg(c.value); break;
            case kScriptControl: parts << QStringLiteral("контрольная точка"); break;
            case kScriptEnd: parts << QStringLiteral("конец"); break;
            case kScriptRouteEnd: parts << QStringLiteral("конец маршрута"); break;
            default: parts << QStringLiteral("код 0x%1").arg(c.code, 2, 16, QLatin1Char('0')); break;
        }
    }
    return QStringLiteral("Сценарий: ") + parts.join(QStringLiteral(", "));
}

}  // namespace

PreviewForm::PreviewForm(std::vector<uint8_t> image, const QString& source, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Просмотр ЛМК: ") + source);
    resize(980, 620);

    auto* split = new QSplitter(this);
    tvImage = new QTreeWidget(split);
    tvImage->setObjectName(QStringLiteral("tvImage"));
    tvImage->setHeaderLabel(QStringLiteral("Маршруты, остановки, события"));
    tvImage->setMinimumWidth(240);

    auto* right = new QWidget(split);
    auto* col = new QVBoxLayout(right);
    auto* boardScroll = new QScrollArea(right);
    board = new BoardView;
    board->setObjectName(QStringLiteral("board"));
    boardScroll->setWidget(board);
    boardScroll->setWidgetResizable(true);
    col->addWidget(new QLabel(QStringLiteral("Табло:"), right));
    col->addWidget(boardScroll, 1);
    labScript = new QLabel(right);
    labScript->setObjectName(QStringLiteral("labScript"));
    labScript->setWordWrap(true);
    labScript->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(labScript);

    auto* buttons = new QHBoxLayout;
    btPlay = new QPushButton(QStringLiteral("Прослушать"), right);
    btPlay->setObjectName(QStringLiteral("btPlay"));
    btPlay->setToolTip(QStringLiteral("Прослушать выбранное событие или все события выбранной остановки"));
    btPlayRoute = new QPushButton(QStringLiteral("Прослушать маршрут"), right);
    btPlayRoute->setObjectName(QStringLiteral("btPlayRoute"));
    btPlayRoute->setToolTip(QStringLiteral("Прослушать все события маршрута по порядку остановок"));
    btStop = new QPushButton(QStringLiteral("Стоп"), right);
    btStop->setObjectName(QStringLiteral("btStop"));
    buttons->addWidget(btPlay);
    buttons->addWidget(btPlayRoute);
    buttons->addWidget(btStop);
    buttons->addStretch(1);
    col->addLayout(buttons);
    labState = new QLabel(right);
    labState->setObjectName(QStringLiteral("labState"));
    labState->setWordWrap(true);
    col->addWidget(labState);
    split->addWidget(tvImage);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    auto* main = new QVBoxLayout(this);
    main->addWidget(split);

    // sound_ reads pcm_ from here on; startSound replaces pcm_'s contents before opening sound_.
    sound_.setBuffer(&pcm_);
    connect(tvImage, &QTreeWidget::currentItemChanged, this, [this] { showSelection(); });
    connect(btPlay, &QPushButton::clicked, this, [this] { play(selectedEvents(false), QStringLiteral("событие")); });
    connect(btPlayRoute, &QPushButton::clicked, this,
            [this] { play(selectedEvents(true), QStringLiteral("маршрут")); });
    connect(btStop, &QPushButton::clicked, this, [this] {
        // Bumping the generation makes any rendering still running be ignored when it finishes.
        ++generation_;
        stopSound();
        labState->setText(QStringLiteral("Остановлено"));
    });

    auto preview = std::make_shared<preview::ImagePreview>();
    std::string error;
    // On failure preview_ stays null, so the tree stays empty and showSelection disables both play
    // buttons.
    if (preview::OpenImagePreview(std::move(image), *preview, error)) {
        preview_ = std::move(preview);
        fillTree();
    } else {
        labState->setText(QStringLiteral("Образ не показать: ") + QString::fromStdString(error));
    }
    showSelection();
}

PreviewForm::~PreviewForm() {
    // Sound stops before the wait, so no sink outlives the buffer it reads.
    stopSound();
    // A rendering still running reads the image this window holds a share of; it ends on its own
    // within its bound, and nothing of it reaches a closed window.
    for (const QPointer<QThread>& t : renderers_)
        if (t) t->wait();
}

PreviewForm* PreviewForm::Open(std::vector<uint8_t> image, const QString& source, QWidget* parent) {
    auto* w = new PreviewForm(std::move(image), source, parent);
    // The window deletes itself when closed, so the returned pointer is not valid after that.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    return w;
}

void PreviewForm::fillTree() {
    const image::InspectedImage& im = preview_->image;
    for (size_t r = 0; r < preview_->routes.size(); ++r) {
        // Routes and stops are numbered from 1 in the labels, and selectEvent takes these same
        // numbers.
        auto* route = new QTreeWidgetItem(tvImage, {QStringLiteral("Маршрут %1: %2").arg(r + 1).arg(Trimmed(im.routes[r].nameUtf8))});
        route->setData(0, kRouteRole, static_cast<int>(r));
        const std::vector<preview::PreviewStop>& stops = preview_->routes[r].stops;
        for (size_t s = 0; s < stops.size(); ++s) {
            auto* stop = new QTreeWidgetItem(route, {QStringLiteral("%1. %2").arg(s + 1).arg(QString::fromStdString(stops[s].nameUtf8))});
            stop->setData(0, kRouteRole, static_cast<int>(r));
            stop->setData(0, kStopRole, static_cast<int>(s));
            for (size_t e = 0; e < stops[s].events.size(); ++e) {
                // A stop lists indexes into its route's event list, so an event's position under
                // the stop (e) and its index in the route can differ; kEventRole keeps the index.
                const size_t index = stops[s].events[e];
                const QString name = QString::fromStdString(im.routes[r].events[index].nameUtf8);
                // Shows the name's 16th character (index 15); names shorter than 16 characters
                // give an empty marker.
                const QString marker = name.size() >= 16 ? name.mid(15, 1) : QString();
                auto* event = new QTreeWidgetItem(stop, {QStringLiteral("Событие %1  «%2»").arg(e + 1).arg(marker)});
                event->setData(0, kRouteRole, static_cast<int>(r));
                event->setData(0, kStopRole, static_cast<int>(s));
                event->setData(0, kEventRole, static_cast<int>(index));
            }
        }
    }
    // Expands only the route level, so the stops show but their events stay folded.
    tvImage->expandToDepth(0);
    if (QTreeWidgetItem* first = tvImage->topLevelItem(0)) tvImage->setCurrentItem(first);
}

// Takes the 1-based numbers shown in the tree. Any number out of range, including a route of 0
// where topLevelItem(-1) gives null, returns false and leaves the selection as it was.
bool PreviewForm::selectEvent(int route, int stop, int event) {
    QTreeWidgetItem* r = tvImage->topLevelItem(route - 1);
    QTreeWidgetItem* s = r && stop >= 1 ? r->child(stop - 1) : nullptr;
    QTreeWidgetItem* e = s && event >= 1 ? s->child(event - 1) : nullptr;
    if (!e) return false;
    tvImage->setCurrentItem(e);
    return true;
}

// An event item with wholeRoute false gives just that event. A stop gives its own events in order.
// A route item, or wholeRoute, gives every stop's events. Example: stop index 1 of route 0 holding
// events {4, 5} gives (0,4), (0,5).
std::vector<preview::EventRef> PreviewForm::selectedEvents(bool wholeRoute) const {
    std::vector<preview::EventRef> events;
    const QTreeWidgetItem* item = tvImage->currentItem();
    if (!preview_ || !item) return events;
    const auto r = static_cast<size_t>(item->data(0, kRouteRole).toInt());
    const QVariant stop = item->data(0, kStopRole);
    const QVariant event = item->data(0, kEventRole);
    if (event.isValid() && !wholeRoute) return {{r, static_cast<size_t>(event.toInt())}};
    for (size_t s = 0; s < preview_->routes[r].stops.size(); ++s) {
        if (!wholeRoute && stop.isValid() && static_cast<int>(s) != stop.toInt()) continue;
        for (size_t e : preview_->routes[r].stops[s].events) events.push_back({r, e});
    }
    return events;
}

void PreviewForm::showSelection() {
    const QTreeWidgetItem* item = tvImage->currentItem();
    btPlay->setEnabled(preview_ && item);
    btPlayRoute->setEnabled(preview_ && item);
    if (!preview_ || !item) {
        board->setLines({});
        labScript->clear();
        return;
    }
    // A stop or a route shows its first event: the one that carries the stop's display block.
    std::vector<preview::EventRef> events = selectedEvents(false);
    // A route or stop without events leaves the board and the script empty.
    if (events.empty()) {
        board->setLines({});
        labScript->clear();
        return;
    }
    const image::InspectedEvent& ev = preview_->image.routes[events[0].route].events[events[0].event];
    board->setLines(preview::EventBoardLines(ev));
    labScript->setText(ScriptText(ev));
}

void PreviewForm::play(std::vector<preview::EventRef> events, const QString& what) {
    stopSound();
    if (!preview_ || events.empty()) return;
    // The generation at the moment of asking; the finished handler compares it against the current
    // one.
    const unsigned wanted = ++generation_;
    struct Result {
        std::string error;
        preview::Rendering rendering;
    };
    auto result = std::make_shared<Result>();
    // The thread holds its own share of the preview, and the result sits in a shared struct read
    // by the finished handler.
    QThread* t = QThread::create([preview = preview_, events = std::move(events), result] {
        result->error = preview::RenderAnnouncement(*preview, events, result->rendering);
    });
    // The handler has this as its context, so it runs on the window's thread, and it is not
    // delivered once the window is gone.
    connect(t, &QThread::finished, this, [this, wanted, result, what] {
        if (wanted != generation_) return;
        if (!result->error.empty())
            labState->setText(QStringLiteral("Озвучка не получилась: ") + QString::fromStdString(result->error));
        else
            startSound(result->rendering, what);
    });
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    // Entries of threads already deleted after finishing are dropped, so the list keeps only the
    // renderers that may still be running.
    std::erase_if(renderers_, [](const QPointer<QThread>& p) { return p.isNull(); });
    renderers_.emplace_back(t);
    labState->setText(QStringLiteral("Подготовка озвучки..."));
    t->start();
}

void PreviewForm::startSound(const preview::Rendering& rendering, const QString& what) {
    // output_, when set, chooses the device; otherwise the system's default output is used.
    const QAudioDevice device = output_ ? *output_ : QMediaDevices::defaultAudioOutput();
    // Length in seconds to one decimal, e.g. 44100 samples at 22050 Hz gives "2.0".
    const QString length = QString::number(static_cast<double>(rendering.samples.size()) / rendering.rate, 'f', 1);
    if (device.isNull()) {
        labState->setText(QStringLiteral("Нет устройства вывода звука: прослушать нельзя (%1 с; записать озвучку "
                                         "в WAV можно командой lmk preview)")
                              .arg(length));
        return;
    }
    QAudioFormat format;
    format.setSampleRate(rendering.rate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        labState->setText(QStringLiteral("Устройство вывода звука «%1» не принимает 16 бит, %2 Гц")
                              .arg(device.description())
                              .arg(rendering.rate));
        return;
    }
    // The samples are copied as raw bytes in the machine's order, to match the Int16 format set
    // above.
    pcm_ = QByteArray(reinterpret_cast<const char*>(rendering.samples.data()),
                      static_cast<qsizetype>(rendering.samples.size() * sizeof(int16_t)));
    sound_.open(QIODevice::ReadOnly);
    sink_ = new QAudioSink(device, format, this);
    // The sink is captured so signals from a sink that stopSound has already dropped or replaced
    // are ignored; IdleState means the buffer has been played out.
    connect(sink_, &QAudioSink::stateChanged, this, [this, sink = sink_](QAudio::State state) {
        if (sink != sink_) return;
        if (state == QAudio::IdleState) {
            stopSound();
            labState->setText(QStringLiteral("Прослушано"));
        } else if (state == QAudio::StoppedState && sink->error() != QAudio::NoError) {
            stopSound();
            labState->setText(QStringLiteral("Звук не выводится: ошибка устройства вывода звука"));
        }
    });
    // A device that cannot be opened may stop the sink (and drop it) within start().
    QAudioSink* sink = sink_;
    sink->start(&sound_);
    // Either start() already dropped the sink through the handler above, or it reported an error.
    if (sink_ != sink || sink->error() != QAudio::NoError) {
        stopSound();
        labState->setText(QStringLiteral("Не удалось открыть устройство вывода звука «%1»").arg(device.description()));
        return;
    }
    labState->setText(QStringLiteral("Звучит %1: %2 с, %3 Гц").arg(what, length).arg(rendering.rate));
}

void PreviewForm::EndOnRequest() {
    ++generation_;  // a rendering still on its way is not played either
    stopSound();
    close();
}

// sink_ is cleared before stop(), so the stateChanged that stop() may raise fails the sink !=
// sink_ check. deleteLater is used because this can run inside that sink's own signal. With no
// sink, only the buffer is closed.
void PreviewForm::stopSound() {
    if (sink_) {
        QAudioSink* sink = sink_;
        sink_ = nullptr;
        sink->stop();
        sink->deleteLater();
    }
    sound_.close();
}

}  // namespace korvis::shell
