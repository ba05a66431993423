/*
 * Drives the virtual keys of the hybrid tests through the process environment. The constructor
 * makes a scratch folder with a random name, points HK_VKEY_TRACE at a trace file inside it and
 * clears the image and fault variables; the destructor clears all three and deletes the folder.
 * Make saves each image to a numbered file of its own, Attach joins image paths into HK_VKEY_IMAGE
 * and empties the trace, and Trace parses each trace line into a direction and its bytes. Make,
 * Load and Trace record a failed save, load or parse as a non-fatal test failure and still return.
 */
#include "hybrid_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

#include "text_parse.h"

namespace hktest {

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    // A null value deletes the variable, so an empty value means unset here just as it does on
    // POSIX.
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

VirtualKeys::VirtualKeys() {
    std::random_device rd;
    const auto dir = std::filesystem::temp_directory_path() / ("hk-hybrid-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    dir_ = dir.string();
    trace_ = (dir / "trace.txt").string();
    SetEnv("HK_VKEY_IMAGE", "");
    SetEnv("HK_VKEY_FAULTS", "");
    SetEnv("HK_VKEY_TRACE", trace_);
}

VirtualKeys::~VirtualKeys() {
    SetEnv("HK_VKEY_IMAGE", "");
    SetEnv("HK_VKEY_FAULTS", "");
    SetEnv("HK_VKEY_TRACE", "");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Every image gets a file of its own: the test flavour takes a key list it
// has seen before as the keys it already has.
std::string VirtualKeys::Make(const std::string& name, const hk::vkey::KeyImage& image) {
    // The counter prefix gives "1-configured.img", then "2-configured.img", so repeated names
    // never share a file.
    const std::string path = (std::filesystem::path(dir_) / (std::to_string(++made_) + "-" + name)).string();
    std::string error;
    EXPECT_TRUE(hk::vkey::SaveKeyImage(path, image, &error)) << error;
    return path;
}

void VirtualKeys::Attach(const std::vector<std::string>& images) {
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    std::string list;
    for (const std::string& image : images)
        list += (list.empty() ? "" : std::string(1, separator)) + image;
    SetEnv("HK_VKEY_IMAGE", list);
    ClearTrace();
}

hk::vkey::KeyImage VirtualKeys::Load(const std::string& path) const {
    hk::vkey::KeyImage image;
    std::string error;
    EXPECT_TRUE(hk::vkey::LoadKeyImage(path, &image, &error)) << error;
    return image;
}

void VirtualKeys::ClearTrace() const {
    // Opening with trunc empties the file, and the temporary closes it at once.
    std::ofstream(trace_, std::ios::trunc);
}

std::vector<TraceReport> VirtualKeys::Trace() const {
    std::vector<TraceReport> reports;
    std::ifstream in(trace_);
    std::string line;
    while (std::getline(in, line)) {
        TraceReport r;
        // A line that starts with "out " is host to key; the hex after the first space is parsed
        // as the bytes.
        r.out = line.rfind("out ", 0) == 0;
        const size_t hex = line.find(' ');
        size_t bad_at = 0;
        EXPECT_TRUE(hex != std::string::npos && hk::ParseHexBytes(line.substr(hex + 1), &r.bytes, &bad_at)) << line;
        reports.push_back(r);
    }
    return reports;
}

}  // namespace hktest
