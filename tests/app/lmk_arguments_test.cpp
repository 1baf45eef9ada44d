// lmk's command line as people and scripts use it: help for every command, both forms of an
// option's value, "--", and the same status for the same kind of mistake everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "app/lmk_run.h"
#include "support/demo_group.h"
#include "support/temp_dir.h"

namespace {

using lmkrun::Lmk;

class LmkArguments : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp marks the test as skipped and its body does not run, so a missing
        // binary is reported as a skip and not as a failure.
        if (!lmkrun::Built()) GTEST_SKIP() << "lmk not built at " << lmkrun::kLmk;
    }
    TempDir dir;
};

// These names drive the per-command help loop and also decide whether a mistake belongs to a
// command. "help" is not among them, so {"help", "frobnicate"} is not expected to end with a help
// pointer.
const char* const kCommands[] = {"build", "inspect", "pack", "unpack", "devices", "write", "read", "set-serial", "sim"};

TEST_F(LmkArguments, EveryCommandHasItsHelpOnStdout) {
    for (const char* c : kCommands) {
        SCOPED_TRACE(c);
        // The usage line must start with the command's name followed by a space. rfind with
        // position 0 only looks at the start of the output, so it returns 0 exactly when stdout
        // begins with this text.
        const std::string usage = std::string("Использование: lmk ") + c + " ";
        // Each command is asked for help in three spellings: "--help" after it, "-h" after it, and
        // "help" before it. All three must print the same usage start to stdout with status 0 and
        // nothing on stderr.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{c, "--help"}, {c, "-h"}, {"help", c}}) {
            const lmkrun::Result r = Lmk(dir.str(), words);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
    const lmkrun::Result all = Lmk(dir.str(), {"--help"});
    EXPECT_EQ(all.status, 0);
    // In the general help each command is listed indented by two spaces and followed by a space.
    for (const char* c : kCommands) EXPECT_NE(all.out.find(std::string("  ") + c + " "), std::string::npos) << c;
    // The exit statuses are part of the help.
    EXPECT_NE(all.out.find("Коды завершения"), std::string::npos);
}

// Every case here must exit with status 2, leave stdout empty and put the given fragment on
// stderr. Exit status 1 is kept for failures that happen after the command line was accepted.
TEST_F(LmkArguments, MistakesAreUsageErrors) {
    struct Case {
        std::vector<std::string> words;
        const char* says;  // part of the message on stderr
    };
    // "-5" without "--" is taken as an unknown option, so the message names it. After "--" it is
    // an operand, and the serial's range check rejects it instead.
    const Case cases[] = {
        {{}, "Использование: lmk КОМАНДА"},
        {{"frobnicate"}, "неизвестная команда 'frobnicate'"},
        {{"help", "frobnicate"}, "нет такой команды"},
        {{"pack", "--bogus", "a.wav"}, "--bogus"},
        {{"pack", "-x", "a.wav"}, "-x"},
        {{"pack", "a.wav", "-o"}, "нужно значение"},
        {{"pack", "a.wav", "--output"}, "нужно значение"},
        {{"pack", "a.wav"}, "не задан выходной файл"},
        {{"pack", "a.wav", "b.wav", "-o", "c.fvp"}, "лишний аргумент 'b.wav'"},
        {{"pack", "--quiet=yes", "a.wav", "-o", "c.fvp"}, "не принимает значения"},
        {{"unpack", "-o", "x.wav"}, "не хватает аргументов"},
        {{"build"}, "не хватает аргументов"},
        {{"build", "g.mrg", "--variant", "7"}, "от 0 до 4"},
        {{"build", "g.mrg", "--variant=x"}, "от 0 до 4"},
        {{"inspect"}, "не хватает аргументов"},
        {{"inspect", "a.bin", "b.bin"}, "лишний аргумент"},
        {{"sim", "-n", "17"}, "от 1 до 16"},
        {{"write", "--count", "0", "g.mrg"}, "положительное число"},
        {{"write", "--count=x", "g.mrg"}, "положительное число"},
        {{"write"}, "нужна группа или --image"},
        {{"write", "g.mrg", "--image", "i.bin", "--page-map", "m.bin"}, "нужна группа или --image"},
        {{"write", "--image", "i.bin"}, "нужна группа или --image"},
        {{"read", "-o", "x.bin"}, "нужны --port"},
        {{"read", "--port"}, "нужно значение"},
        {{"set-serial", "--port", "/dev/null"}, "не хватает аргументов"},
        {{"set-serial", "--port", "/dev/null", "-5"}, "-5"},
        {{"set-serial", "--port", "/dev/null", "--", "-5"}, "от 0 до 2147483647"},
        {{"devices", "extra"}, "лишний аргумент"},
        {{"devices", "--json=yes"}, "не принимает значения"},
        {{"sim", "extra"}, "лишний аргумент"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Each case is labelled by its words joined with trailing spaces, so a failure shows which
        // command line caused it.
        for (const std::string& w : c.words) shown += w + " ";
        SCOPED_TRACE(shown);
        const lmkrun::Result r = Lmk(dir.str(), c.words);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // A command's mistake ends by naming where its help is.
        const bool ofACommand = !c.words.empty() && std::find(std::begin(kCommands), std::end(kCommands),
                                                              c.words[0]) != std::end(kCommands);
        // For example, {"pack", "a.wav"} must end with "\nПодробнее: lmk pack --help\n". The empty
        // case, {"frobnicate"} and {"help", ...} are skipped because their first word is not in
        // kCommands.
        if (ofACommand) {
            const std::string help = "\nПодробнее: lmk " + c.words[0] + " --help\n";
            EXPECT_TRUE(r.err.ends_with(help)) << r.err;
        }
    }
}

TEST_F(LmkArguments, ValuesWithEqualsOrApartAndOperandsAfterDoubleDash) {
    // Both forms reach the command: a missing input is the same catalogue message either way.
    for (const std::vector<std::string>& words : {
             // The five spellings are: the value apart, the value after "=", the option before the
             // operand, a short option with its value attached ("-oo.fvp" gives "o.fvp"), and the
             // operand after "--". All of them must get past parsing to the same missing-file
             // failure.
             std::vector<std::string>{"pack", "none.wav", "-o", "o.fvp"},
             {"pack", "none.wav", "--output=o.fvp"},
             {"pack", "--output", "o.fvp", "none.wav"},
             {"pack", "-oo.fvp", "none.wav"},
             {"pack", "-o", "o.fvp", "--", "none.wav"},
         }) {
        const lmkrun::Result r = Lmk(dir.str(), words);
        // Status 1 and not 2: the command line was accepted, and the failure came when the input
        // was opened.
        EXPECT_EQ(r.status, 1) << words[1];
        EXPECT_EQ(r.err.rfind("№1005: Не найден файл: none.wav", 0), 0u) << r.err;
    }
    // After "--" a word that starts with a dash is a file name.
    dir.write("-odd.bin", std::string(16, '\xFF'));
    const lmkrun::Result odd = Lmk(dir.str(), {"inspect", "--", "-odd.bin"});
    EXPECT_EQ(odd.status, 1);
    // inspect reports a damaged image as part of its account on stdout, not on stderr.
    EXPECT_NE(odd.out.find("Ошибка: образ кончается раньше заголовка"), std::string::npos) << odd.out << odd.err;
}

TEST_F(LmkArguments, QuietLeavesOnlyErrorsAndVerboseAddsDetail) {
    CopyDemoGroup(dir / "demo");
    // Every build in this test uses the same config home, a folder inside the temporary directory.
    const std::vector<std::string> env = {"KORVIS_CONFIG_HOME=" + dir.str() + "/config"};
    const lmkrun::Result normal = Lmk(dir.str(), {"build", "demo/demo.mrg"}, env);
    ASSERT_EQ(normal.status, 0) << normal.err;
    // Without -q or -v, build's report starts with "Необходимо: " and stderr stays empty.
    EXPECT_EQ(normal.out.rfind("Необходимо: ", 0), 0u) << normal.out;
    EXPECT_EQ(normal.err, "");

    const lmkrun::Result quiet = Lmk(dir.str(), {"build", "-q", "demo/demo.mrg"}, env);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    // The two streams are joined so that one check covers both: -q must print nothing on either.
    EXPECT_EQ(quiet.out + quiet.err, "");

    const lmkrun::Result verbose = Lmk(dir.str(), {"build", "-v", "demo/demo.mrg", "-o", "i.bin"}, env);
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    // -v changes only stderr. Stdout matches the plain run even though this run also writes i.bin.
    EXPECT_EQ(verbose.out, normal.out);
    EXPECT_NE(verbose.err.find("маршрут "), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("записан i.bin"), std::string::npos) << verbose.err;

    // A failure still speaks under -q.
    const lmkrun::Result quietFail = Lmk(dir.str(), {"pack", "-q", "none.wav", "-o", "o.fvp"});
    EXPECT_EQ(quietFail.status, 1);
    // The message number must still be on stderr under -q.
    EXPECT_NE(quietFail.err.find("№1005"), std::string::npos);
}

}  // namespace
