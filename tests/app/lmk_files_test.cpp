// lmk never destroys a file: an output that is an input (or the other output) is refused before
// anything is written, the image and its page map are written both or neither, an interrupted
// command leaves no temporary file, and what used to abort ends with a message and status 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/lmk_run.h"
#include "support/demo_group.h"
#include "support/sound_makers.h"
#include "support/temp_dir.h"
#include "support/wav_files.h"

namespace fs = std::filesystem;

namespace {

using lmkrun::ReadAll;
using lmkrun::Lmk;

class LmkFiles : public testing::Test {
protected:
    void SetUp() override {
        if (!lmkrun::Built()) GTEST_SKIP() << "lmk not built at " << lmkrun::kLmk;
        CopyDemoGroup(dir / "demo");
        env = {"KORVIS_CONFIG_HOME=" + dir.str() + "/config"};
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Every file below the folder whose name holds ".tmp-" or starts with "lmk-decoded-".
    std::vector<std::string> Temporaries(const fs::path& where) const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(where)) {
            const std::string name = e.path().filename().string();
            if (name.find(".tmp-") != std::string::npos || name.rfind("lmk-decoded-", 0) == 0)
                found.push_back(e.path().string());
        }
        return found;
    }
    TempDir dir;
    std::vector<std::string> env;
};

TEST_F(LmkFiles, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    const std::string wav = dir.write("same.wav", wavfix::Wav8(11025, sound::SpeechLike(4000, 2)));
    ASSERT_EQ(Lmk(dir.str(), {"pack", "same.wav", "-o", "s.fvp"}).status, 0);
    fs::create_directories(dir / "sub");
    fs::create_hard_link(dir / "same.wav", dir / "sub" / "link.wav");
    fs::create_symlink("../s.fvp", dir / "sub" / "s-link.fvp");
    const std::string voice = "demo/voice/park.wav";

    struct Case {
        std::vector<std::string> words;
        std::string kept;  // the input that must stay as it was
    };
    const Case cases[] = {
        {{"pack", "same.wav", "-o", "same.wav"}, "same.wav"},
        {{"pack", "same.wav", "-o", "./sub/../same.wav"}, "same.wav"},
        {{"pack", "same.wav", "-o", Path("same.wav")}, "same.wav"},
        {{"pack", "same.wav", "-o", "sub/link.wav"}, "same.wav"},
        {{"unpack", "s.fvp", "-o", "s.fvp"}, "s.fvp"},
        {{"unpack", "s.fvp", "-o", "sub/s-link.fvp"}, "s.fvp"},
        {{"build", "demo/demo.mrg", "-o", "demo/demo.mrg"}, "demo/demo.mrg"},
        {{"build", "demo/demo.mrg", "--page-map", "demo/demo.mrg"}, "demo/demo.mrg"},
        {{"build", "demo/demo.mrg", "-o", voice}, voice},
        {{"build", "demo/demo.mrg", "-o", "demo/voice/park_wav.fvp"}, "demo/voice/park_wav.fvp"},
        {{"build", "demo/demo.mrg", "-o", "demo/stops.tpl"}, "demo/stops.tpl"},
        {{"build", "demo/demo.mrg", "-o", "demo/routes/r12.lin"}, "demo/routes/r12.lin"},
    };
    // The packed voices exist once the group has been built.
    ASSERT_EQ(Lmk(dir.str(), {"build", "-q", "demo/demo.mrg"}, env).status, 0);
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& w : c.words) shown += w + " ";
        SCOPED_TRACE(shown);
        const std::string before = ReadAll(Path(c.kept));
        ASSERT_FALSE(before.empty());
        const lmkrun::Result r = Lmk(dir.str(), c.words, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ничего не записано"), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(Path(c.kept)), before);
    }
    EXPECT_TRUE(Temporaries(dir.path()).empty());
}

TEST_F(LmkFiles, ImageAndPageMapAreWrittenBothOrNeither) {
    const std::string oldImage = dir.write("old.bin", "old image");
    const std::string oldMap = dir.write("old.map", "old map");
    struct Case {
        std::vector<std::string> words;
        int status;
    };
    const Case cases[] = {
        // The map in a folder that does not exist: the image is not written either.
        {{"build", "demo/demo.mrg", "-o", "old.bin", "--page-map", "none/old.map"}, 1},
        {{"build", "demo/demo.mrg", "-o", "none/old.bin", "--page-map", "old.map"}, 1},
        // The map where a folder is.
        {{"build", "demo/demo.mrg", "-o", "old.bin", "--page-map", "demo/voice"}, 1},
        // One file for both.
        {{"build", "demo/demo.mrg", "-o", "old.bin", "--page-map", "old.bin"}, 1},
        {{"build", "demo/demo.mrg", "-o", "old.bin", "--page-map", "./old.bin"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[5]);
        const lmkrun::Result r = Lmk(dir.str(), c.words, env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(ReadAll(oldImage), "old image");
        EXPECT_EQ(ReadAll(oldMap), "old map");
    }
    EXPECT_TRUE(Temporaries(dir.path()).empty());

    const lmkrun::Result ok = Lmk(dir.str(), {"build", "demo/demo.mrg", "-o", "old.bin", "--page-map", "old.map"}, env);
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(fs::file_size(oldMap), 65536u);
    EXPECT_GT(fs::file_size(oldImage), 0x2000u);
}

TEST_F(LmkFiles, WhatUsedToAbortEndsWithAMessage) {
    const std::string mp3 = KORVIS_SOURCE_DIR "/examples/demo/voice/park.wav";
    fs::create_directories(dir / "d.fvp");
    dir.write("short.bin", "x");
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> env;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"unpack", "d.fvp", "-o", "u.wav"}, {}, 1, "№2010"},
        {{"inspect", "demo"}, {}, 1, "не файл"},
        {{"inspect", "none.bin"}, {}, 1, "нет файла"},
        {{"pack", "demo/voice/park.wav", "-o", "demo"}, {}, 1, "№"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        const lmkrun::Result r = Lmk(dir.str(), c.words, c.env);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_directory(dir / "demo"));

    // An MP3 with no usable temporary folder is decoded beside its packed file instead.
    if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame is not installed";
    const std::string cmd = "lame --quiet -b 32 '" + mp3 + "' '" + Path("park.mp3") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const lmkrun::Result r = Lmk(dir.str(), {"pack", "park.mp3", "-o", "p.fvp"}, {"TMPDIR=/nonexistent"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(dir / "p.fvp"), 4u);
    EXPECT_TRUE(Temporaries(dir.path()).empty());
}

// Starts `lmk pack` on a long sound, signals it once its temporary file is there, and checks that
// the signal ended it and took the temporary along.
TEST_F(LmkFiles, AnInterruptedPackLeavesNoTemporary) {
    // Fifteen minutes of sound: long enough to be caught in the middle.
    const std::string wav = dir.write("long.wav", wavfix::Wav8(11025, sound::SpeechLike(11025 * 60 * 15, 5)));
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.str().c_str()) != 0) _exit(127);
            execl(lmkrun::kLmk.c_str(), lmkrun::kLmk.c_str(), "pack", "-q", "long.wav", "-o", "long.fvp", nullptr);
            _exit(127);
        }
        bool seen = false;
        // A loaded machine or a sanitizer build may take a while to start the pack.
        for (int i = 0; i < 300000 && !seen; ++i) {
            seen = !Temporaries(dir.path()).empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        if (!seen || WIFEXITED(st)) {
            // The pack was over before the signal came: nothing to learn this time.
            fs::remove(dir / "long.fvp");
            ADD_FAILURE() << "the pack ended before it could be interrupted";
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(st));
        EXPECT_EQ(WTERMSIG(st), sig);
        EXPECT_TRUE(Temporaries(dir.path()).empty());
        EXPECT_FALSE(fs::exists(dir / "long.fvp"));
    }
}

// A temporary left by a program that could not clean up (killed with SIGKILL, a power cut) is never
// taken for the packed voice: the build packs the voice again.
TEST_F(LmkFiles, AStaleTemporaryIsNotAPackedVoice) {
    ASSERT_EQ(Lmk(dir.str(), {"build", "-q", "demo/demo.mrg", "-o", "a.bin"}, env).status, 0);
    const fs::path packed = dir / "demo/voice/park_wav.fvp";
    ASSERT_TRUE(fs::exists(packed));
    const std::string good = ReadAll(packed.string());
    fs::remove(packed);
    dir.write("demo/voice/park_wav.fvp.tmp-AbC123", good.substr(0, good.size() / 2));
    ASSERT_EQ(Lmk(dir.str(), {"build", "-q", "demo/demo.mrg", "-o", "b.bin"}, env).status, 0);
    EXPECT_EQ(ReadAll(packed.string()), good);
    EXPECT_EQ(ReadAll(Path("a.bin")).substr(0x2008), ReadAll(Path("b.bin")).substr(0x2008));
}

}  // namespace
