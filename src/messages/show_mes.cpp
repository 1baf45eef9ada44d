// ShowMes and the presenter it goes through.
#include "messages/show_mes.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace korvis::messages {

namespace {

// This pointer is atomic so that SetMesPresenter and Show on other threads can swap and read it
// without a lock. nullptr means the console presenter.
std::atomic<MesPresenter*> gPresenter{nullptr};
// Lines on stderr must not interleave; held only while one line is written.
std::mutex gConsoleMutex;

// The key letters of a row, one UTF-8 character each.
std::vector<std::string_view> KeyLetters(std::string_view keys) {
    std::vector<std::string_view> letters;
    while (!keys.empty()) {
        const unsigned char lead = static_cast<unsigned char>(keys[0]);
        // Any lead byte of 0xF0 or above counts as 4 bytes here, and a sequence cut short at the
        // end keeps whatever bytes remain.
        size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (n > keys.size()) n = keys.size();
        letters.push_back(keys.substr(0, n));
        keys.remove_prefix(n);
    }
    return letters;
}

}  // namespace

MesRequest MakeMesRequest(int32_t code, const MesArg& a1, const MesArg& a2, const MesArg& a3, const MesArg& a4) {
    MesRequest request{code, nullptr, {}, {}, {}};
    request.row = &FormatMes(code, request.text, a1, a2, a3, a4);
    for (std::string_view letter : KeyLetters(request.row->keys)) {
        // Only the first six buttons found are kept. A letter that names no key adds no button and
        // does not count.
        if (request.buttons.size() == 6) break;
        if (const MesButton* button = FindAnswerKey(letter)) request.buttons.push_back(*button);
    }
    // Zero buttons also get the continue prompt.
    request.prompt = request.buttons.size() >= 2 ? kMesPromptChoose : kMesPromptContinue;
    return request;
}

MesPresenter* SetMesPresenter(MesPresenter* presenter) { return gPresenter.exchange(presenter); }

int ConsoleMesPresenter::Present(const MesRequest& request) {
    std::string text;
    text.reserve(request.text.size());
    for (size_t i = 0; i < request.text.size(); ++i) {
        // Each "\r\n" pair drops its "\r", so a broken text prints as two lines. A lone "\r" is
        // kept.
        if (request.text[i] == '\r' && i + 1 < request.text.size() && request.text[i + 1] == '\n') continue;
        text += request.text[i];
    }
    // The lock is taken only after the text is built, and it covers both the write and the flush.
    const std::lock_guard lock(gConsoleMutex);
    std::fprintf(stderr, "№%d: %s\n", static_cast<int>(request.code), text.c_str());
    std::fflush(stderr);
    return 1;
}

int MesSink::Show(int32_t code, const MesArg& a1, const MesArg& a2, const MesArg& a3, const MesArg& a4) const {
    const MesRequest request = MakeMesRequest(code, a1, a2, a3, a4);
    // A request with no buttons shows nothing and answers 0.
    if (request.buttons.empty()) return 0;
    static ConsoleMesPresenter console;
    // This sink's own presenter comes first, then the one installed for the process at the moment
    // of the call, then the console.
    MesPresenter* presenter = presenter_ ? presenter_ : gPresenter.load();
    int position = (presenter ? presenter : &console)->Present(request);
    // Closing the dialog without a button, or an answer that names no button, is button 1.
    if (position < 1 || position > static_cast<int>(request.buttons.size())) position = 1;
    return request.buttons[static_cast<size_t>(position) - 1].value;
}

MesSink QuietMes() {
    // The presenter is static, so it outlives every sink that QuietMes returns.
    static SilentMesPresenter silent;
    return MesSink(silent);
}

int ShowMes(int32_t code, const MesArg& a1, const MesArg& a2, const MesArg& a3, const MesArg& a4) {
    return MesSink().Show(code, a1, a2, a3, a4);
}

}  // namespace korvis::messages
