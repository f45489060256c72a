// The build version record: its values, its accessors, and the build step that fills it.
#include "version/version.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test/sim_test.h"

namespace {

struct ProcessResult {
    int status = -1;
    std::string out;
};

// Runs a program (no shell) and collects its standard output.
ProcessResult run_program(const std::vector<std::string>& args) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        close(out_pipe[0]);
        close(out_pipe[1]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    ProcessResult run;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh directory outside every repository, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/kovalume-version-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

bool have_git() { return std::strlen(KOVALUME_GIT_EXECUTABLE) != 0 && access(KOVALUME_GIT_EXECUTABLE, X_OK) == 0; }

// The configure date the generator is given in these tests.
constexpr const char* kConfigureDate = "2031-05-06";

// The generator as the build runs it, with this build's settings unless changed.
ProcessResult generate(const std::filesystem::path& output, const std::filesystem::path& source,
             const std::string& version_text = "r693") {
    return run_program({KOVALUME_CMAKE_COMMAND, "-DOUTPUT=" + output.string(), "-DSOURCE_DIR=" + source.string(),
                        std::string("-DGIT_EXECUTABLE=") + KOVALUME_GIT_EXECUTABLE,
                        std::string("-DCONFIGURE_DATE=") + kConfigureDate, "-DVERSION_TEXT=" + version_text,
                        "-DTARGET=65", "-DDIRTY=OFF", "-DFIRMWARE_ORIGIN=Official", "-P", KOVALUME_VERSION_SCRIPT});
}

// The UTC date of the committer's time of a checkout's HEAD; empty without git or commit.
std::string head_commit_date(const std::string& checkout) {
    if (!have_git()) return "";
    const ProcessResult run =
        run_program({KOVALUME_GIT_EXECUTABLE, "-C", checkout, "log", "-1", "--format=%ct", "HEAD"});
    if (run.status != 0 || run.out.empty()) return "";
    const time_t seconds = static_cast<time_t>(std::stoll(run.out));
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char date[16];
    strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return date;
}

// The generated line of one field: `"<value>",  // <field>`.
std::string field_line(const std::string& value, const std::string& field) {
    return "    \"" + value + "\",  // " + field + "\n";
}

// ---- The record

TEST(VersionRecord, HoldsThisBuildsValues) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->magic, 0xBE40u);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 1u);
    EXPECT_TRUE(std::regex_match(v->git_hash, std::regex("[0-9a-f]{8}"))) << v->git_hash;
    EXPECT_STRNE(v->git_branch, "");
    // The committer date of the commit built, or the configure date without one.
    const std::string committed = head_commit_date(KOVALUME_SOURCE_DIR);
    if (!committed.empty()) {
        EXPECT_STREQ(v->build_date, committed.c_str());
    } else {
        EXPECT_TRUE(std::regex_match(v->build_date, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]"))) << v->build_date;
    }
    EXPECT_STREQ(v->version, "r693");
    EXPECT_EQ(v->target, 65u);
    EXPECT_FALSE(v->build_is_dirty);
    EXPECT_STREQ(v->firmware_origin, "Official");
    EXPECT_STRNE(v->git_origin, "");
    EXPECT_EQ(version_get(), v);
}

TEST(VersionAccessors, NullReadsThisBuildsRecord) {
    const Version* v = version_get();
    EXPECT_EQ(version_get_githash(nullptr), version_get_githash(v));
    EXPECT_EQ(version_get_gitbranch(nullptr), version_get_gitbranch(v));
    EXPECT_EQ(version_get_builddate(nullptr), version_get_builddate(v));
    EXPECT_EQ(version_get_version(nullptr), version_get_version(v));
    EXPECT_EQ(version_get_target(nullptr), version_get_target(v));
    EXPECT_EQ(version_get_dirty_flag(nullptr), version_get_dirty_flag(v));
    EXPECT_EQ(version_get_firmware_origin(nullptr), version_get_firmware_origin(v));
    EXPECT_EQ(version_get_git_origin(nullptr), version_get_git_origin(v));
    EXPECT_EQ(version_get_target(nullptr), 65u);
    EXPECT_FALSE(version_get_dirty_flag(nullptr));
    EXPECT_STREQ(version_get_firmware_origin(nullptr), "Official");
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
    EXPECT_STREQ(version_get_gitbranchnum(v), "0");
}

TEST(VersionAccessors, ReadTheRecordGiven) {
    const Version other = {VERSION_MAGIC, 1,  1,    "0123abcd", "feature/x", "2030-01-02", "r700",
                           12,            true, "Lab", "https://example.com/other.git"};
    EXPECT_STREQ(version_get_githash(&other), "0123abcd");
    EXPECT_STREQ(version_get_gitbranch(&other), "feature/x");
    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");
    EXPECT_STREQ(version_get_builddate(&other), "2030-01-02");
    EXPECT_STREQ(version_get_version(&other), "r700");
    EXPECT_EQ(version_get_target(&other), 12u);
    EXPECT_TRUE(version_get_dirty_flag(&other));
    EXPECT_STREQ(version_get_firmware_origin(&other), "Lab");
    EXPECT_STREQ(version_get_git_origin(&other), "https://example.com/other.git");
}

// ---- The build step

TEST(VersionOrigin, CredentialsAreRemovedFromRemoteUrls) {
    struct Case {
        const char* url;
        const char* stored;
    };
    static const Case cases[] = {
        {"https://user:token@example.com/kovalume/fw.git", "https://example.com/kovalume/fw.git"},
        {"https://ghp_secret@example.com/kovalume/fw.git", "https://example.com/kovalume/fw.git"},
        {"https://user:p%40ss@example.com:8443/fw.git", "https://example.com:8443/fw.git"},
        {"https://user:p@ss@example.com/fw.git", "https://example.com/fw.git"},
        {"HTTP://User:Secret@Example.com/fw", "HTTP://Example.com/fw"},
        {"ssh://git@example.com:2222/~team/fw.git", "ssh://example.com:2222/~team/fw.git"},
        {"git@example.com:kovalume/fw.git", "example.com:kovalume/fw.git"},
        {"user:token@example.com:fw.git", "example.com:fw.git"},
        {"https://example.com/kovalume/fw.git", "https://example.com/kovalume/fw.git"},
        {"https://example.com/people/@someone/fw.git", "https://example.com/people/@someone/fw.git"},
        {"https://example.com?ref=a@b", "https://example.com?ref=a@b"},
        {"file:///srv/git/fw.git", "file:///srv/git/fw.git"},
        {"/srv/git/fw@2.git", "/srv/git/fw@2.git"},
        {"../fw", "../fw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const ProcessResult run =
            run_program({KOVALUME_CMAKE_COMMAND, std::string("-DURL=") + c.url, "-P", KOVALUME_VERSION_URL_SCRIPT});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.stored);
    }
}

TEST(VersionGenerator, OutsideARepositoryTheGitFieldsTakeFixedValuesAndTheDateIsTheConfigureDate) {
    TempDir dir;
    const std::filesystem::path output = dir.path() / "version_data.cpp";
    setenv("GIT_CEILING_DIRECTORIES", dir.path().parent_path().c_str(), 1);
    ASSERT_EQ(generate(output, dir.path()).status, 0);
    const std::string text = read_file(output);
    EXPECT_NE(text.find(field_line("00000000", "git_hash")), std::string::npos) << text;
    EXPECT_NE(text.find(field_line("unknown", "git_branch")), std::string::npos) << text;
    EXPECT_NE(text.find(field_line("unknown", "git_origin")), std::string::npos) << text;
    EXPECT_NE(text.find(field_line(kConfigureDate, "build_date")), std::string::npos) << text;
    EXPECT_NE(text.find(field_line("r693", "version")), std::string::npos) << text;
    EXPECT_NE(text.find("    false,  // build_is_dirty\n"), std::string::npos) << text;
}

TEST(VersionGenerator, TakesHashBranchCommitDateInUtcAndTheSafeOriginFromTheCheckout) {
    if (!have_git()) GTEST_SKIP() << "no git";
    TempDir dir;
    const std::filesystem::path repo = dir.path() / "repo";
    std::filesystem::create_directory(repo);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("HOME", dir.path().c_str(), 1);
    const std::string git = KOVALUME_GIT_EXECUTABLE;
    const std::string at = repo.string();
    ASSERT_EQ(run_program({git, "-C", at, "init", "-q"}).status, 0);
    ASSERT_EQ(run_program({git, "-C", at, "symbolic-ref", "HEAD", "refs/heads/feature/boards"}).status, 0);
    // Committed late in the evening five hours behind UTC: the next day in UTC.
    setenv("GIT_COMMITTER_DATE", "2030-01-02T23:30:00-05:00", 1);
    ASSERT_EQ(run_program({git, "-C", at, "-c", "user.name=Builder", "-c", "user.email=builder@example.com", "commit", "-q",
                           "--allow-empty", "-m", "first"})
                  .status,
              0);
    unsetenv("GIT_COMMITTER_DATE");
    ASSERT_EQ(run_program({git, "-C", at, "remote", "add", "origin", "https://builder:s3cret@example.com/kovalume/fw.git"})
                  .status,
              0);
    const std::string head = run_program({git, "-C", at, "rev-parse", "HEAD"}).out;
    ASSERT_GE(head.size(), 8u);

    const std::filesystem::path output = dir.path() / "version_data.cpp";
    setenv("TZ", "EST5", 1);  // the builder's own time zone changes nothing
    ASSERT_EQ(generate(output, repo).status, 0);
    unsetenv("TZ");
    const std::string text = read_file(output);
    EXPECT_NE(text.find(field_line("2030-01-03", "build_date")), std::string::npos) << text;
    EXPECT_NE(text.find(field_line(head.substr(0, 8), "git_hash")), std::string::npos) << text;
    EXPECT_NE(text.find(field_line("feature/boards", "git_branch")), std::string::npos) << text;
    EXPECT_NE(text.find(field_line("https://example.com/kovalume/fw.git", "git_origin")), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST(VersionGenerator, RewritesTheSourceOnlyWhenAValueChanged) {
    TempDir dir;
    const std::filesystem::path output = dir.path() / "version_data.cpp";
    setenv("GIT_CEILING_DIRECTORIES", dir.path().parent_path().c_str(), 1);
    ASSERT_EQ(generate(output, dir.path()).status, 0);
    // Back-date the file, so that any rewrite shows in its time.
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(output, old_time);

    ASSERT_EQ(generate(output, dir.path()).status, 0);
    EXPECT_EQ(std::filesystem::last_write_time(output), old_time);

    ASSERT_EQ(generate(output, dir.path(), "r694").status, 0);
    EXPECT_NE(std::filesystem::last_write_time(output), old_time);
    EXPECT_NE(read_file(output).find(field_line("r694", "version")), std::string::npos);
}

}  // namespace
