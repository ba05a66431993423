// The interface list of a backend that knows its device paths up front
// (hidraw nodes, virtual keys): the list part of the HID seam, written once.
#pragma once

#include <string>
#include <vector>

namespace hk {

struct HidPathList {
    std::vector<std::string> paths;
};

inline bool HidPathListInterface(void* list, unsigned index, std::string* path) {
    const auto* l = static_cast<const HidPathList*>(list);
    if (index >= l->paths.size())
        return false;
    *path = l->paths[index];
    return true;
}

inline void HidPathListClose(void* list) {
    delete static_cast<HidPathList*>(list);
}

}  // namespace hk
