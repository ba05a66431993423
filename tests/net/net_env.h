// What the network tests need from their surroundings: the library under
// test, loopback addresses of their own, and the host file in the user's
// documents folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "hk_library.h"
#include "script_server.h"

namespace hktest {

using hk::HkLibrary;

// "127.0.<net>.<n>": each test program has its own <net>, so native and wine
// runs can listen on port 5656 at the same time.
std::string Host(int n);

// A deadline of a test that waits for many calls to get through, stretched by
// HK_TEST_TIME_SCALE where programs run slower (under emulation).  Deadlines
// only: what the library itself must do in time is asserted unscaled.
std::chrono::milliseconds Room(int seconds);

// The library under test (HK_TEST_LIB), loaded fresh.
bool LoadLibraryUnderTest(HkLibrary* lib, std::string* error);

// The host file that the library reads, and helpers around it.  On POSIX
// each test gets a fresh documents folder through XDG_DOCUMENTS_DIR.
std::string HostFile();
void PrepareDocuments();
void WriteFileBytes(const std::string& path, const std::string& content);
bool ReadFileBytes(const std::string& path, std::string* content);
void RemovePath(const std::string& path);
void MakeDirectory(const std::string& path);

// A fresh library and documents folder per test, and scripted servers that
// the host file names.
class NetLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareDocuments();
        std::string error;
        ASSERT_TRUE(LoadLibraryUnderTest(&lib_, &error)) << error;
    }

    void TearDown() override {
        lib_.Unload();
        RemovePath(HostFile());
    }

    // A server at Host(n) that the host file names.
    std::unique_ptr<ScriptServer> Serve(int n) {
        auto server = std::make_unique<ScriptServer>(Host(n));
        EXPECT_TRUE(server->Listening()) << Host(n);
        WriteFileBytes(HostFile(), Host(n) + "\r\n");
        return server;
    }

    HkLibrary lib_;
};

}  // namespace hktest
