# The window's font tests under private fontconfig sets, so that what fonts
# the machine has decides nothing: only DejaVu (a fresh machine); DejaVu with
# monospace and Courier New bent to a proportional family; and a desktop's
# set with the URW, Noto Mono and Droid fonts that ghostscript and
# imagemagick bring. A set whose fonts are missing is left out with a note.
# X9_TEST_FONTS_ROOT takes the fonts from an unpacked tree instead of /.
set(X9_TEST_FONTS_ROOT "" CACHE PATH "Root of the fonts for the window's font sets (empty: /)")
set(fonts_root "${X9_TEST_FONTS_ROOT}")
set(fonts_here ${CMAKE_CURRENT_LIST_DIR})

# The system's rules without the user's own fonts and settings.
file(GLOB system_rules /etc/fonts/conf.d/*.conf)
list(FILTER system_rules EXCLUDE REGEX "-(user|local)\\.conf$")

function(x9_font_set name)
  cmake_parse_arguments(F "" "" "DIRS;RULES" ${ARGN})
  foreach(dir IN LISTS F_DIRS)
    if(NOT IS_DIRECTORY ${dir})
      message(STATUS "Font set ${name} left out: no ${dir}")
      return()
    endif()
  endforeach()
  set(FONT_DIRS "")
  foreach(dir IN LISTS F_DIRS)
    string(APPEND FONT_DIRS "  <dir>${dir}</dir>\n")
  endforeach()
  set(FONT_RULES "")
  foreach(rule IN LISTS system_rules F_RULES)
    string(APPEND FONT_RULES "  <include ignore_missing=\"yes\">${rule}</include>\n")
  endforeach()
  set(set_dir ${CMAKE_CURRENT_BINARY_DIR}/fonts/${name})
  set(FONT_CACHE ${set_dir}/cache)
  configure_file(${fonts_here}/fonts.conf.in ${set_dir}/fonts.conf @ONLY)
  set(fontconfig "FONTCONFIG_FILE=set:${set_dir}/fonts.conf")
  gtest_discover_tests(loader_ui_window_test TEST_PREFIX "fonts_${name}." DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "FixedPitchFont.*:WindowTest.StartsWithCaptionsPortsAndDisabledButtons"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ENVIRONMENT_MODIFICATION "${fontconfig}")
  gtest_discover_tests(loader_ui_layout_test TEST_PREFIX "fonts_${name}." DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60 TEST_FILTER "LayoutTest.DefaultSizeFitsASmallLaptopAndGivesTheLog80By20"
    PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/ui_screen_1366x768.json"
      ENVIRONMENT_MODIFICATION "${fontconfig}")
endfunction()

set(dejavu ${fonts_root}/usr/share/fonts/truetype/dejavu)
x9_font_set(dejavu DIRS ${dejavu})
x9_font_set(proportional_generics DIRS ${dejavu} RULES ${fonts_here}/proportional-generics.conf)
file(GLOB urw_rules ${fonts_root}/usr/share/fontconfig/conf.avail/urw-*.conf)
list(FILTER urw_rules EXCLUDE REGEX "fallback-specifics")
x9_font_set(desktop
  DIRS ${dejavu} ${fonts_root}/usr/share/fonts/opentype/urw-base35
       ${fonts_root}/usr/share/fonts/truetype/noto ${fonts_root}/usr/share/fonts/truetype/droid
  RULES ${urw_rules})
