#include "local_test_state.h"

#include "hid_transport.h"
#include "key_config.h"

namespace hk {
namespace {

// KeyConfig as the library was loaded, copied at run time: a constant copy
// of the compiled-in record would be a second record in the built file.
const TKeyConfig& LoadedKeyConfig() {
    static const TKeyConfig loaded = KeyConfig;
    return loaded;
}

// Taken while the program starts, before any test has changed KeyConfig.
const TKeyConfig& kLoadedAtStart = LoadedKeyConfig();

}  // namespace

void ResetLocalStateForTest() {
    KeyConfig = kLoadedAtStart;
    LocalKey = LocalKeyState{};
}

}  // namespace hk
