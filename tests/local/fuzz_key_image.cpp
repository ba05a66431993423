// libFuzzer target: key image text is outside input.  The parser must refuse
// or accept any bytes without fault, and whatever it accepts must survive a
// round trip through the writer unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "key_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    hk::vkey::KeyImage image;
    std::string error;
    if (!hk::vkey::ParseKeyImage(text, &image, &error))
        return 0;
    hk::vkey::KeyImage again;
    if (!hk::vkey::ParseKeyImage(hk::vkey::FormatKeyImage(image), &again, &error) || again.memory != image.memory ||
        again.fixed != image.fixed || again.product_id != image.product_id || again.family != image.family ||
        again.input_length != image.input_length || again.output_length != image.output_length) {
        std::abort();
    }
    return 0;
}
