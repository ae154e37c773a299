// Runs the built program's headless acceptance run and checks its files with
// independent tools where the machine has them.
#include "base_core/testing/musicxml_schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace acceptance_test {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string and no exception, so a comparison with the
// expected text fails in the calling test. Binary mode keeps every byte as written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Single quotes for the shell; the paths here are the test's own temporary folders.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

struct Outcome {
    // Stays -1 unless the command ended with an exit status of its own, so it never equals an
    // expected 0 or 1 by accident.
    int status = -1;
    std::string out;
    std::string err;
};

// Gives each test a fresh folder and runs commands through the shell. `output` is the existing
// folder handed to the program; the captured streams and helper files go beside it in `scratch`,
// so that a listing of `output` shows only what the program or the test put there on purpose.
class AcceptanceRun : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavrin-acceptance-XXXXXX").string();
        // `mkdtemp` replaces the six X characters in the buffer itself, so `pattern` must be
        // writable and holds the real folder name only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        output = scratch / "out";
        fs::create_directory(output);
    }
    void TearDown() override { fs::remove_all(scratch); }

    // The streams go through two files because `std::system` returns nothing but a status. Each
    // call overwrites both files, so their text is read into the outcome before returning.
    Outcome run_command(const std::string& command) {
        const fs::path out = scratch / "stdout.txt";
        const fs::path err = scratch / "stderr.txt";
        const int raw =
            std::system((command + " >" + shell_quoted(out) + " 2>" + shell_quoted(err)).c_str());
        // `std::system` returns a wait status, not the exit code: on Linux an exit with 1 arrives
        // as 256, and `WEXITSTATUS` turns it back into 1.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
    }

    // Quotes each argument separately, so a path with spaces, an empty argument or an odd byte
    // reaches the program as exactly one argument.
    Outcome run_tavrin(const std::vector<std::string>& args) {
        std::string command = shell_quoted(TAVRIN_EXECUTABLE);
        for (const std::string& arg : args) {
            command += ' ';
            command += shell_quoted(arg);
        }
        return run_command(command);
    }

    // A directory is listed in no fixed order; the set makes the comparison independent of it.
    // Subfolders and special files count as names too.
    std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path scratch;
    fs::path output;
};

} // namespace

TEST_F(AcceptanceRun, WritesTheThreeFilesAndItsReport) {
    const Outcome run = run_tavrin({"--acceptance-smoke", "--output-dir", output.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(names_in(output),
              (std::set<std::string>{"report.json", "score.mid", "score.musicxml"}));
    // The counts of measures and notes are fixed, while the two byte sizes are read from the files
    // on disk. The report must therefore agree with what was really written, and a change in file
    // size alone does not break this text.
    const std::string expected = "{\n"
                                 "  \"schema\": \"tavrin.acceptance-smoke.v1\",\n"
                                 "  \"product\": \"tavrin\",\n"
                                 "  \"version\": \"0.1.3\",\n"
                                 "  \"measures\": 8,\n"
                                 "  \"notes\": 74,\n"
                                 "  \"midiBytes\": " +
                                 std::to_string(fs::file_size(output / "score.mid")) +
                                 ",\n"
                                 "  \"musicxmlBytes\": " +
                                 std::to_string(fs::file_size(output / "score.musicxml")) +
                                 "\n"
                                 "}\n";
    EXPECT_EQ(read_file(output / "report.json"), expected);
    // Standard output carries the report and one more newline, so it ends with an empty line that
    // the file does not have.
    EXPECT_EQ(run.out, expected + "\n");
}

TEST_F(AcceptanceRun, IndependentToolsAcceptTheFiles) {
    ASSERT_EQ(run_tavrin({"--acceptance-smoke", "--output-dir", output.string()}).status, 0);

    // The schema check runs only where a schema is found. `--nonet` keeps xmllint from fetching
    // anything over the network.
    if (const auto schema = base_core::testing::musicxml_schema()) {
        const Outcome valid =
            run_command("xmllint --noout --nonet --schema " + shell_quoted(*schema) + " " +
                        shell_quoted(output / "score.musicxml"));
        EXPECT_EQ(valid.status, 0) << valid.err;
    }

    // The probe uses the same interpreter as the script below. The skip comes after the schema
    // check, so a failure found there still counts.
    if (std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-mido is missing";
    }
    const fs::path script = scratch / "check_midi.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python reads it. In it a note_on with velocity 0 is not counted, since MIDI treats
    // that as a note's end. Tempo is stored in whole microseconds per quarter note, 833333 for 72
    // beats a minute, which converts back to slightly more than 72 and needs the rounding.
    std::ofstream(script) << R"(import sys, mido
f = mido.MidiFile(sys.argv[1])
notes = 0
tempos = []
for track in f.tracks:
    programs = [m.program for m in track if m.type == 'program_change']
    has_notes = any(m.type == 'note_on' and m.velocity > 0 for m in track)
    if has_notes:
        assert programs and all(p == 0 for p in programs), programs
    notes += sum(1 for m in track if m.type == 'note_on' and m.velocity > 0)
    tempos += [m.tempo for m in track if m.type == 'set_tempo']
assert notes == 73, notes  # 74 written notes, one tied pair sounds once
assert tempos and round(mido.tempo2bpm(tempos[0])) == 72, tempos
print('ok')
)";
    const Outcome midi = run_command("/usr/bin/python3 " + shell_quoted(script) + " " +
                                     shell_quoted(output / "score.mid"));
    EXPECT_EQ(midi.status, 0) << midi.err;
    // The word is printed after the last assertion, so it shows that the script ran to its end.
    EXPECT_EQ(midi.out, "ok\n");
}

// The cases run in order on one `output` folder, which stays empty until the blocked report below;
// the first two runs are given other paths.
TEST_F(AcceptanceRun, FailuresEndWithOneQuotedError) {
    const fs::path missing = scratch / "missing";
    const Outcome absent = run_tavrin({"--acceptance-smoke", "--output-dir", missing.string()});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err, "Error: \"Tavrin acceptance smoke failed: output directory does not "
                          "exist: " +
                              missing.string() + "\"\n");
    EXPECT_TRUE(absent.out.empty());

    // An existing path is not enough: a regular file in place of the folder is refused as well.
    const fs::path file = scratch / "a-file";
    std::ofstream(file) << "x";
    EXPECT_EQ(run_tavrin({"--acceptance-smoke", "--output-dir", file.string()}).status, 1);

    // A folder that occupies the report's name makes only the last write fail. The score files
    // found afterwards must come from this run, which shows that they are written before the
    // report and are kept when it fails.
    fs::create_directory(output / "report.json");
    const Outcome blocked = run_tavrin({"--acceptance-smoke", "--output-dir", output.string()});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_TRUE(blocked.err.starts_with(
        "Error: \"Tavrin acceptance smoke failed: failed to write acceptance report: "))
        << blocked.err;
    EXPECT_TRUE(fs::is_regular_file(output / "score.mid"));
    EXPECT_TRUE(fs::is_regular_file(output / "score.musicxml"));

    // A FIFO of the report's name is refused at once, not waited on, and stays a FIFO.
    fs::remove(output / "report.json");
    // `mkfifo` fails on a name that exists, so the folder had to be removed first; `fs::remove`
    // can do that because it is empty.
    ASSERT_EQ(::mkfifo((output / "report.json").c_str(), 0666), 0);
    const Outcome on_fifo = run_tavrin({"--acceptance-smoke", "--output-dir", output.string()});
    EXPECT_EQ(on_fifo.status, 1);
    EXPECT_EQ(on_fifo.err,
              "Error: \"Tavrin acceptance smoke failed: failed to write acceptance report: That "
              "file could not be saved: that name is a device, a pipe or a socket, not a file. "
              "Choose a file name.\"\n");
    // The type is read again after the run, so a report that had replaced the FIFO with a regular
    // file would be noticed.
    EXPECT_EQ(fs::symlink_status(output / "report.json").type(), fs::file_type::fifo);

    // The option without its value ends with the usage text, in the same quoted form as the other
    // errors.
    const Outcome usage = run_tavrin({"--acceptance-smoke", "--output-dir"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err,
              "Error: \"Usage: tavrin --acceptance-smoke --output-dir <existing-directory>\"\n");
    const Outcome version = run_tavrin({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tavrin 0.1.3\n");
}

// Window mode without a display: nothing on the output, the reason on the error stream, 1.
TEST_F(AcceptanceRun, WindowModeWithoutADisplayFailsCleanly) {
    // The argument lists are none at all, a flag in the wrong case, a version flag with an extra
    // word, too many words, and a byte that is never valid in UTF-8. None of them may print the
    // version or a usage text: each must get as far as trying to open the window.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--Version"},
                                                 {"--version", "x"},
                                                 {"score.xml", "a", "b"},
                                                 {"\xff"}}) {
        std::string command =
            "env -u DISPLAY -u WAYLAND_DISPLAY " + shell_quoted(TAVRIN_EXECUTABLE);
        for (const std::string& arg : args) {
            command += ' ' + shell_quoted(arg);
        }
        const Outcome outcome = run_command(command);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(outcome.err.starts_with("Error: \"Tavrin could not start: ")) << outcome.err;
        EXPECT_TRUE(outcome.err.ends_with("\"\n")) << outcome.err;
        // One newline in all, together with the ending checked above, means that the message is a
        // single line.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
}

} // namespace acceptance_test
