// What the hybrid-library tests need around them: the library under test,
// virtual keys as image files in a scratch folder (attached through the
// environment the test flavour reads), and the trace of the reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hk_library.h"
#include "key_image.h"

namespace hktest {

using hk::HkLibrary;

// Sets or clears a variable of the process environment, where a library
// loaded into the process sees it at once.
void SetEnv(const char* name, const std::string& value);

struct TraceReport {
    bool out;  // host to key
    std::vector<uint8_t> bytes;
};

class VirtualKeys {
public:
    VirtualKeys();
    ~VirtualKeys();

    // Writes an image to a new file and returns its path.
    std::string Make(const std::string& name, const hk::vkey::KeyImage& image);
    // Attaches these images as the present keys (none: no key) and starts a
    // new trace.
    void Attach(const std::vector<std::string>& images);
    // Faults for the keys attached next ("0:drop-inputs=1", ...).
    void Faults(const std::string& faults) { SetEnv("HK_VKEY_FAULTS", faults); }
    hk::vkey::KeyImage Load(const std::string& path) const;
    std::vector<TraceReport> Trace() const;
    void ClearTrace() const;

private:
    std::string dir_;
    std::string trace_;
    int made_ = 0;
};

}  // namespace hktest
