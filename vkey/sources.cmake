# The virtual key's firmware model and image file, shared by the hkvkey tool
# and the virtual HID backend of test flavours; and that backend, which plugs
# the model in below the library's HID seam (keyapi/local/hid/hid_backend.h).
set(HK_VKEY_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/key_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual_key.cpp)
if(WIN32)
  list(APPEND HK_VKEY_MODEL_SOURCES ${CMAKE_CURRENT_LIST_DIR}/atomic_file_win32.cpp)
else()
  list(APPEND HK_VKEY_MODEL_SOURCES ${CMAKE_CURRENT_LIST_DIR}/atomic_file_posix.cpp)
endif()
set(HK_VKEY_HID_BACKEND ${CMAKE_CURRENT_LIST_DIR}/hid_virtual.cpp)
