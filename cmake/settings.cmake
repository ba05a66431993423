# Build settings that the system leaves to the builder.  Each flavour gets one
# generated header, hk_settings.h, in its own folder; release and test flavours
# differ only in these values and in the HID backend.

# The key server's address used when no host file exists.  Release builds use a
# private-network address; test builds use loopback, so no test ever sends
# traffic anywhere else.
set(HK_DEFAULT_SERVER_HOST "192.168.1.200" CACHE STRING "Built-in key-server address (release flavour)")
set(HK_TEST_DEFAULT_SERVER_HOST "127.0.0.99" CACHE STRING "Built-in key-server address (test flavour)")

# hk_settings_dir(<flavour> <out-var>): generates the settings header of
# flavour "release" or "test" and returns its folder for the include path.
function(hk_settings_dir flavour out_var)
  set(dir ${PROJECT_BINARY_DIR}/gen/${flavour})
  if(flavour STREQUAL "test")
    set(HK_FLAVOUR_TEST 1)
    set(HK_SERVER_HOST_VALUE ${HK_TEST_DEFAULT_SERVER_HOST})
  else()
    set(HK_FLAVOUR_TEST 0)
    set(HK_SERVER_HOST_VALUE ${HK_DEFAULT_SERVER_HOST})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/hk_settings.h.in ${dir}/hk_settings.h @ONLY)
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()
