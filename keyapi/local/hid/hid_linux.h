// Linux backend internals that tests reach: report lengths from a HID
// report descriptor, which hidraw hands over as raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hk {

struct ReportDescriptorSummary {
    size_t input = 0;       // longest input report in bytes, report ID byte included; 0: none
    size_t output = 0;      // longest output report, likewise
    bool numbered = false;  // the device puts report IDs on the wire
};

// Never reads outside value[0..size); a malformed descriptor yields what its
// well-formed prefix declares.
ReportDescriptorSummary SummariseReportDescriptor(const uint8_t* value, size_t size);

}  // namespace hk
