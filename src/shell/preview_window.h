#pragma once
// The preview window: what the informer will say and show at every route, stop and event of a
// built image, before the image goes into any cartridge. A tree of routes, stops and events on
// the left; on the right the boards' texts of the selected event, its script, and buttons that
// play the event (or the selected stop) and the whole route through the sound output. The window
// works on its own copy of the image, renders on a thread of its own and never waits for the
// sound, so the main window goes on meanwhile.
#include <QAudioDevice>
#include <QBuffer>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "preview/announcement.h"
#include "preview/image_preview.h"

class QAudioSink;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvis::shell {

class BoardView;

class PreviewForm : public QWidget {
    Q_OBJECT
public:
    // `image` is the image's bytes (a copy the window keeps); `source` names where it came from.
    PreviewForm(std::vector<uint8_t> image, const QString& source, QWidget* parent = nullptr);
    ~PreviewForm() override;

    // Opens a window of its own over `parent` that deletes itself when closed.
    static PreviewForm* Open(std::vector<uint8_t> image, const QString& source, QWidget* parent);

    // False when the image has nothing to show; labState then says why.
    bool isReady() const { return preview_ != nullptr; }
    // Selects an event in the tree, numbers from 1 as lmk preview takes them. False when absent.
    bool selectEvent(int route, int stop, int event);
    // The sound output to use instead of the system's default; a null device stands for a machine
    // without one.
    void setAudioOutput(const QAudioDevice& device) { output_ = device; }
    // Stops the sound and closes; korvis --preview does this on SIGTERM, SIGHUP and Ctrl-C.
    void EndOnRequest();

private:
    void fillTree();
    void showSelection();
    void play(std::vector<preview::EventRef> events, const QString& what);
    void startSound(const preview::Rendering& rendering, const QString& what);
    void stopSound();
    std::vector<preview::EventRef> selectedEvents(bool wholeRoute) const;

    // Each has its member's name as its object name.
    QTreeWidget* tvImage = nullptr;
    BoardView* board = nullptr;
    QLabel* labScript = nullptr;
    QLabel* labState = nullptr;
    QPushButton* btPlay = nullptr;
    QPushButton* btPlayRoute = nullptr;
    QPushButton* btStop = nullptr;

    std::shared_ptr<const preview::ImagePreview> preview_;
    std::optional<QAudioDevice> output_;
    QAudioSink* sink_ = nullptr;
    QBuffer sound_;
    QByteArray pcm_;
    unsigned generation_ = 0;  // the rendering whose sound is wanted; older ones are dropped
    std::vector<QPointer<QThread>> renderers_;
};

}  // namespace korvis::shell
