// The kit's install root, found from where the launcher program sits.
#pragma once

#include <string>
#include <string_view>

// Derives the kit root from the full path of the launcher program: the
// launcher's folder, or the folder above it (two above for the tool folders
// that live one level deeper), upper-cased, without a trailing separator.
// Works on the text alone; nothing on disk is consulted.
std::wstring ResolveKitRoot(std::wstring_view programPath);

// Set once at start-up, before any window exists, and read-only afterwards.
// Tile targets start with a separator and are appended to it unchanged.
extern const std::wstring& KitRoot;

// Start-up step: resolves the root from the running program's own path.
// Declared here, implemented per OS.
void InitializeKitRoot();

// Lets the OS-specific start-up step store the root.  Not for other callers.
void StoreKitRoot(std::wstring root);
