// Test flavours only: the HID backend that presents virtual keys.
//
// HK_VKEY_IMAGE names the key images, several separated by the OS path-list
// separator (':' or ';'); each is one key, in that enumeration order.  Unset
// or empty: no key.  HK_VKEY_TRACE names the trace file all keys append to.
// Both are read at every enumeration.  HK_VKEY_FAULTS, read when the keys
// are attached, injects faults for programs that reach the keys only through
// a library: items separated by ';', each "[INDEX:]FAULTS" with the key's
// position in HK_VKEY_IMAGE (default 0) and faults as VirtualKey::ApplyFaults
// takes them, e.g. "0:fail-outputs=1;1:drop-inputs=2,full-speed=1".
#pragma once

#include <cstddef>
#include <string>

#include "hid/hid_backend.h"
#include "virtual_key.h"

namespace hk::vhid {

// Detaches every key, forgets every handle and filler interface.
void Reset();

// Names the key images as HK_VKEY_IMAGE would, for a program that chooses its
// key itself (the key server's --virtual-key, the local tests, which link the
// backend): from then on the variable is not read.  Kept across Reset.
void UseImages(const std::string& images);

// Adds non-key HID interfaces (another vendor) before and after the keys in
// the enumeration order.
void SetFillerInterfaces(int before, int after);

// The key of the `index`-th image of HK_VKEY_IMAGE (attached on first use),
// or nullptr.  Stays valid until Reset or a change of HK_VKEY_IMAGE.
vkey::VirtualKey* AttachedKey(size_t index);

// Handles opened through the backend and not yet closed.
size_t OpenHandleCount();

// Handles opened on keys (not on fillers) since the last Reset, closed or not.
size_t KeyOpenCount();

// Input reports waiting in the handle's own queue (0 for fillers and unknown
// handles).
size_t QueuedInputReports(HidHandle handle);

}  // namespace hk::vhid
