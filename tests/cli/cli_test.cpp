// hkcli as a user runs it: the built program, the network library next to it,
// and the scripted key server on loopback.  Checks the request records that a
// call sends, what it prints, its exit code, its help, and how it refuses bad
// arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "documents.h"
#include "operation_table.h"
#include "script_server.h"

namespace {

using hktest::Bytes;

// exit_code stays -1 when popen fails or the program did not exit normally; out is standard
// output, err is standard error.
struct Outcome {
    int exit_code = -1;
    std::string out, err;
};

// An unset variable and an empty one both give "", which is why SetUp asserts HK_CLI is not empty.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? "" : v;
}

// Runs through the shell: only the program path is quoted, so args are split by the shell and a
// test can quote its own words. Standard error goes to a temporary file, since popen gives only
// standard output; each call overwrites that same file.
Outcome RunCli(const std::string& args) {
    const std::string err_file = testing::TempDir() + "hkcli-stderr.txt";
    const std::string command = "'" + Env("HK_CLI") + "' " + args + " 2>'" + err_file + "'";
    Outcome o;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return o;
    char buf[4096];
    size_t n;
    // Reads to end of file before pclose, so the program is never left blocked on a full pipe
    // while pclose waits for it.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        o.out.append(buf, n);
    const int status = pclose(p);
    // A crash shows as a signal, not an exit code; the tests want neither -1 nor that.
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose, when the program has exited and finished writing its standard error.
    std::ifstream f(err_file);
    std::stringstream s;
    s << f.rdbuf();
    o.err = s.str();
    return o;
}

// The four bytes WriteI32 writes for v, the form that integer fields of a request are compared
// against.
Bytes Le32(int32_t v) {
    Bytes b(4);
    hktest::WriteI32(b.data(), v);
    return b;
}

// Adds the terminating zero, so "PW" gives {'P', 'W', 0} and a field comparison also checks that
// the text ends there.
Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Byte offsets of the request fields the cases check; from kCount on, the integer fields follow
// four bytes apart (541, 545, 549, 553, 557).
constexpr size_t kCommand = 4, kPassword = 8, kData = 17, kCount = 541, kValue = 545, kSelector = 549, kStart = 553,
                 kLength = 557;

class CliTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Env("HK_CLI").empty());
        // The server's address is the HK_TEST_NET prefix with ".70" as its last part.
        host_ = Env("HK_TEST_NET") + ".70";
        server_ = std::make_unique<hktest::ScriptServer>(host_);
        ASSERT_TRUE(server_->Listening()) << host_;
        // The library finds the server by this file alone; without it the
        // release library would try its built-in address, which is not loopback.
        const std::string path = hktest::PrepareHostFileFolder();
        // The host line ends with CR LF; the check below confirms the file was written.
        std::ofstream(path) << host_ << "\r\n";
        ASSERT_TRUE(std::ifstream(path).good());
    }

    std::string host_;
    std::unique_ptr<hktest::ScriptServer> server_;
};

// One operation: the reply the server gives to it, the fields its request
// must carry, what hkcli prints and its exit code.
struct OperationCase {
    const char* name;
    std::string args;
    hktest::Action reply;
    // Pairs of offset and expected bytes, compared only in the operation's request; bytes at other
    // offsets are not checked.
    std::vector<std::pair<size_t, Bytes>> fields;
    std::string out;
    int exit_code;
};

TEST_F(CliTest, SendsRequestPrintsOutputAndExitCode) {
    // Byte i is i * 13, so 0, 13, 26, ... 247, which prints as the hex 000d1a27...f7 expected
    // below.
    Bytes block(20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 13);
    // "hex:0102" is two bytes; the request must carry them followed by 73 zeros, 75 bytes in all.
    Bytes sign = {1, 2};
    sign.resize(75, 0);
    const std::vector<OperationCase> cases = {
        {"text output",
         "get-model",
         hktest::Reply(1, Text("HK-TEST")),
         {{kCommand, Le32(2)}},
         "result: 1 success\noutput: HK-TEST\n",
         0},
        {"bytes output",
         "read-block 1 1 20 --password PW",
         hktest::Reply(1, block),
         {{kCommand, Le32(13)}, {kPassword, Text("PW")}, {kSelector, Le32(1)}, {kStart, Le32(1)}, {kLength, Le32(20)}},
         "result: 1 success\noutput: hex:000d1a2734414e5b6875828f9ca9b6c3d0ddeaf7\n",
         0},
        {"bytes input",
         "write-block 2 1 hex:0a0B0c --password PW",
         hktest::Reply(1),
         {{kCommand, Le32(14)},
          {kPassword, Text("PW")},
          {kSelector, Le32(2)},
          {kStart, Le32(1)},
          {kLength, Le32(3)},
          {kData, Bytes{10, 11, 12}}},
         "result: 1 success\n",
         0},
        {"plain text as bytes",
         "write-flash 7 abc",
         hktest::Reply(1),
         {{kCommand, Le32(18)}, {kStart, Le32(7)}, {kLength, Le32(3)}, {kData, Bytes{'a', 'b', 'c'}}},
         "result: 1 success\n",
         0},
        {"signature padded with zeros, 75 bytes on the wire",
         "set-sign hex:0102 --password s",
         hktest::Reply(1),
         {{kCommand, Le32(8)}, {kPassword, Text("s")}, {kData, sign}},
         "result: 1 success\n",
         0},
        {"integer output",
         "get-count --password gc",
         hktest::Reply(1, {}, 42),
         {{kCommand, Le32(20)}, {kPassword, Text("gc")}},
         "result: 1 success\noutput: 42\n",
         0},
        {"arithmetic operands in header order",
         "do-arithmetic 300 5 2",
         hktest::Reply(1, {}, 0, 1500),
         {{kCommand, Le32(19)}, {kSelector, Le32(2)}, {kStart, Le32(300)}, {kLength, Le32(5)}},
         "result: 1 success\noutput: 1500\n",
         0},
        {"negative integer argument",
         "write-word -5 2 3",
         hktest::Reply(1),
         {{kCommand, Le32(16)}, {kValue, Le32(-5)}, {kSelector, Le32(2)}, {kStart, Le32(3)}},
         "result: 1 success\n",
         0},
        {"set-id spelling",
         "set-id ABC --password wp",
         hktest::Reply(1),
         {{kCommand, Le32(31)}, {kPassword, Text("wp")}, {kData, Text("ABC")}},
         "result: 1 success\n",
         0},
        {"counter value",
         "set-count -77",
         hktest::Reply(1),
         {{kCommand, Le32(21)}, {kCount, Le32(-77)}},
         "result: 1 success\n",
         0},
        {"failure prints no output",
         "read-block 1 1 20 --password XX",
         hktest::Reply(-3, block),
         {{kCommand, Le32(13)}},
         "result: -3 wrong password\n",
         1},
        {"result 0 fails",
         "get-model",
         hktest::Reply(0, Text("NO")),
         {{kCommand, Le32(2)}},
         "result: 0 argument out of range, or not served for this key\n",
         1},
        {"server's own code",
         "get-id",
         hktest::Reply(-77, Text("NO")),
         {{kCommand, Le32(4)}},
         "result: -77 result of the key server\n",
         1},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one server, so requests pile up; this run's login is at index before,
        // its operation at before + 1 and its logout at before + 2.
        const size_t before = server_->RequestCount();
        server_->SetScript(
            [&](const Bytes&, size_t index) { return index == before + 1 ? c.reply : hktest::Reply(1); });
        const Outcome o = RunCli(c.args);
        EXPECT_EQ(o.out, c.out);
        // On a wrong exit code, the program's standard error is shown as well.
        EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
        const std::vector<Bytes> requests = server_->Requests();
        // Login, the operation, logout.
        ASSERT_EQ(requests.size(), before + 3);
        // The login carries command 1 and "hkcli" with its terminator as data (6 bytes); the
        // logout carries command 26.
        EXPECT_EQ(Bytes(&requests[before][kCommand], &requests[before][kCommand] + 4), Le32(1));
        EXPECT_EQ(Bytes(&requests[before][kData], &requests[before][kData] + 6), Text("hkcli"));
        EXPECT_EQ(Bytes(&requests[before + 2][kCommand], &requests[before + 2][kCommand] + 4), Le32(26));
        const Bytes& q = requests[before + 1];
        for (const auto& [offset, bytes] : c.fields)
            EXPECT_EQ(Bytes(q.begin() + offset, q.begin() + offset + bytes.size()), bytes) << "offset " << offset;
    }
}

TEST_F(CliTest, LoginTextAndRefusedLogin) {
    // --login-text replaces "hkcli" as the data of the login request.
    Outcome o = RunCli("lock-ok --login-text APP-7");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    const std::vector<Bytes> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Bytes(&requests[0][kData], &requests[0][kData] + 6), Text("APP-7"));

    // A refused login runs nothing else.
    server_->SetScript([](const Bytes&, size_t index) { return hktest::Reply(index == 3 ? -6 : 1); });
    o = RunCli("get-model");
    EXPECT_EQ(o.out, "login: -6 refused by the key server\n");
    EXPECT_EQ(o.exit_code, 1);
    // Three requests from the first run plus the refused login: no operation and no logout
    // followed it.
    EXPECT_EQ(server_->RequestCount(), 4u);
}

TEST_F(CliTest, ExplicitLibraryAndMissingLibrary) {
    // The path is quoted for the shell because RunCli passes args unquoted.
    Outcome o = RunCli("--library '" + Env("HK_CLI_LIB") + "' lock-ok");
    EXPECT_EQ(o.out, "result: 1 success\n");
    EXPECT_EQ(o.exit_code, 0) << o.err;
    o = RunCli("--library /nonexistent/libnothing.so lock-ok");
    // Exit code 3 marks a library that cannot be loaded, apart from 2 for bad arguments and 1 for
    // a failed result.
    EXPECT_EQ(o.exit_code, 3);
    EXPECT_NE(o.err.find("cannot load /nonexistent/libnothing.so"), std::string::npos) << o.err;
    // Only the first run connected; the failed load never reached the server.
    EXPECT_EQ(server_->Connections(), 1);
}

// Every operation of the table, by its export's name with "-" for "_": an
// operation added to the table without its row in hkcli fails here.
TEST_F(CliTest, HelpListsEveryOperationOfTheTable) {
    std::vector<std::string> names;
// Expands the operation table, stringising each row's name, so this list follows the table as it
// changes.
#define HK_CLI_NAME(code, Enumerator, name, params, args) names.push_back(#name);
    HK_ALL_OPERATIONS(HK_CLI_NAME)
#undef HK_CLI_NAME
    for (std::string& name : names)
        std::replace(name.begin(), name.end(), '_', '-');
    const Outcome o = RunCli("--help");
    EXPECT_EQ(o.exit_code, 0);
    for (const std::string& name : names)
        EXPECT_NE(o.out.find("\n  " + name + (name == "set-ID" ? "," : " ")), std::string::npos) << name;
    // Each with its arguments.
    EXPECT_NE(o.out.find("BLOCK START DATA"), std::string::npos);
    EXPECT_NE(o.out.find("VALUE1 VALUE2 SELECTOR"), std::string::npos);
    // Printing help makes no connection to the server.
    EXPECT_EQ(server_->Connections(), 0);
}

TEST_F(CliTest, BadArgumentsAreRefusedBeforeConnecting) {
    // 154 hex digits are 77 bytes and 1028 are 514 bytes, each one past its area's limit; text513
    // is one past the 512-character BATCH limit.
    const std::string bytes77 = "hex:" + std::string(154, 'a');
    const std::string bytes514 = "hex:" + std::string(1028, 'a');
    const std::string text513(513, 't');
    const struct {
        std::string args, message;
    } cases[] = {
        {"frobnicate", "unknown operation \"frobnicate\""},
        {"", "no operation given"},
        {"read-block 1 1", "LENGTH is required"},
        {"read-block 1 1 20 7", "7"},
        {"read-block one 1 20", "BLOCK \"one\" is not a 32-bit decimal integer"},
        {"read-block 1 1 2147483648", "is not a 32-bit decimal integer"},
        {"read-block 1 1 514", "LENGTH \"514\" is more than 513 bytes"},
        {"write-block 1 1 hex:0g", "not a hex digit: 'g'"},
        {"write-block 1 1 hex:abc", "odd number of hex digits"},
        {"write-block 1 1 hex:", "must hold 1 to 513 bytes, not 0"},
        {"write-flash 1 " + bytes514, "must hold 1 to 513 bytes, not 514"},
        {"set-sign " + bytes77, "must hold 1 to 76 bytes, not 77"},
        {"set-batch " + text513, "BATCH is longer than 512 characters"},
        {"get-id --password 123456789", "--password is longer than 8 characters"},
        {"get-model --colour red", "colour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 60));
        const Outcome o = RunCli(c.args);
        // Every refusal gives exit code 2, its message on standard error and nothing on standard
        // output.
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    // None of the refused calls connected: arguments are checked before the library reaches the
    // server.
    EXPECT_EQ(server_->Connections(), 0);
}

}  // namespace
