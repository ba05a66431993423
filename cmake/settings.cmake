# Build settings that the system leaves to the builder.  Each flavour gets one
# generated header, hk_settings.h, in its own folder; release and test flavours
# differ only in these values and in the HID backend.

# The key server's address used when no host file exists.  Release builds use a
# private-network address; test builds use loopback, so no test ever sends
# traffic anywhere else.
set(HK_DEFAULT_SERVER_HOST "192.168.1.200" CACHE STRING "Built-in key-server address (release flavour)")
# Each target's tests use their own 127.0.<n>.x network, so native and wine
# test runs can listen on port 5656 side by side.  Two checkouts tested on one
# machine at once give one of them other networks (-DHK_TEST_NET=127.0.<m>).
if(HK_PLAT STREQUAL "linux")
  set(HK_TEST_NET "127.0.1" CACHE STRING "Loopback network of this build's network tests")
elseif(HK_PLAT STREQUAL "win64")
  set(HK_TEST_NET "127.0.2" CACHE STRING "Loopback network of this build's network tests")
else()
  set(HK_TEST_NET "127.0.3" CACHE STRING "Loopback network of this build's network tests")
endif()
set(HK_TEST_DEFAULT_SERVER_HOST "${HK_TEST_NET}.99" CACHE STRING "Built-in key-server address (test flavour)")
# Where the kernel refuses 32-bit code the 32-bit tests run under emulation,
# several times slower: the deadlines of their waits are this many times longer.
if(HK_PLAT STREQUAL "win32")
  set(HK_TEST_TIME_SCALE 4 CACHE STRING "Factor on the deadlines of this build's tests")
else()
  set(HK_TEST_TIME_SCALE 1 CACHE STRING "Factor on the deadlines of this build's tests")
endif()

# hk_settings_dir(<flavour> <out-var>): generates the settings header of
# flavour "release", "test", "test-range" (a test flavour whose customer
# code "000000" selects range mode) or "test-onlypid" (a test flavour that
# accepts product ID 8960 alone) and returns its folder for the include path.
# "release-range" and "release-onlypid" are release flavours in those modes,
# which only the kernel test uses (never shipped).
function(hk_settings_dir flavour out_var)
  set(dir ${PROJECT_BINARY_DIR}/gen/${flavour})
  if(flavour MATCHES "-range$")
    set(HK_CUSTOMER_CODE "000000")
  elseif(flavour MATCHES "-onlypid$")
    set(HK_PID_ONLY 1)
    set(HK_ONLY_PID 8960)
  endif()
  if(flavour MATCHES "^test")
    set(HK_FLAVOUR_TEST 1)
    set(HK_SERVER_HOST_VALUE ${HK_TEST_DEFAULT_SERVER_HOST})
  else()
    set(HK_FLAVOUR_TEST 0)
    set(HK_SERVER_HOST_VALUE ${HK_DEFAULT_SERVER_HOST})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/hk_settings.h.in ${dir}/hk_settings.h @ONLY)
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()

# --- Local key path -------------------------------------------------------
# Values compiled into TKeyConfig and shared with the key firmware (and the
# virtual key).  The one-byte keys and masks are deliberately all different and
# nonzero, so that a missing or misplaced XOR shows up in a test.
set(HK_CUSTOMER_CODE "TK7Q2M" CACHE STRING "Customer code; \"000000\" selects range mode (product-ID blocks)")
set(HK_KEY_PID 9181 CACHE STRING "Product ID accepted in configured mode")
set(HK_ONLY_PID 9186 CACHE STRING "Product ID accepted alone when HK_PID_ONLY is set")
set(HK_PID_ONLY 0 CACHE STRING "Nonzero: accept HK_ONLY_PID alone")
set(HK_DATA_MASK_SEED 0x5A CACHE STRING "Data mask of keys matched in configured or only-PID mode")
set(HK_PID8960_MASK_OFFSET 0x37 CACHE STRING "Added to the data mask seed for product ID 8960")
set(HK_HEADER_KEY0 0xA3 CACHE STRING "Request header key byte 0 (command byte)")
set(HK_HEADER_KEY1 0x5C CACHE STRING "Request header key byte 1 (page-read select, byte-write address)")
set(HK_HEADER_KEY2 0x71 CACHE STRING "Request header key byte 2 (byte-write select)")
set(HK_HEADER_KEY3 0x2E CACHE STRING "Request header key byte 3 (byte-write data)")
set(HK_PAGE_DATA_KEY 0x6D CACHE STRING "Key over family-1 page data")
set(HK_FAMILY3_READ_MASK 0x4B CACHE STRING "Family-3 read command mask")
set(HK_FAMILY3_WRITE_MASK 0x8E CACHE STRING "Family-3 write command mask")
set(HK_PAGE_READ_MASK 0x19 CACHE STRING "Family-1/2 page read command mask")
set(HK_BYTE_WRITE_MASK 0xD2 CACHE STRING "Family-1/2 byte write command mask")
set(HK_OFFSET_MASK 0x95 CACHE STRING "Mask over the offset byte of family-1/2 answers")
set(HK_OPEN_DELAY 0 CACHE STRING "Milliseconds waited before every local open of the key")
