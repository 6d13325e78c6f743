# The one place that chooses the Qt major version. The default is Qt 5.15;
# -DUPDATER_QT_MAJOR=6 builds against Qt 6.4 or later. Everything else in the
# build links the version-neutral targets Qt::Core, Qt::Gui, Qt::Widgets and
# Qt::Test, and the application the target updater_qt, which brings what the
# chosen version needs.

set(UPDATER_QT_MAJOR 5 CACHE STRING "Qt major version to build against: 5 (5.15) or 6 (6.4 and later)")
set_property(CACHE UPDATER_QT_MAJOR PROPERTY STRINGS 5 6)

if(UPDATER_QT_MAJOR STREQUAL "5")
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Test)
  set(qt_libraries Qt::Core Qt::Gui Qt::Widgets)
elseif(UPDATER_QT_MAJOR STREQUAL "6")
  # Qt 6 moved QStateMachine out of Core into its own module (Debian: qt6-scxml-dev).
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets StateMachine Test)
  set(qt_libraries Qt::Core Qt::Gui Qt::Widgets Qt::StateMachine)
else()
  message(FATAL_ERROR "UPDATER_QT_MAJOR must be 5 or 6, not '${UPDATER_QT_MAJOR}'")
endif()
message(STATUS "Building against Qt ${Qt${UPDATER_QT_MAJOR}Core_VERSION}")

add_library(updater_qt INTERFACE)
target_link_libraries(updater_qt INTERFACE ${qt_libraries})
# On X11, Qt 6 does not fall back to the X server's resolution as Qt 5 does;
# app/toolkit_version.cpp asks the server itself (libxcb1-dev).
if(UPDATER_QT_MAJOR STREQUAL "6" AND UNIX AND NOT APPLE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  target_link_libraries(updater_qt INTERFACE PkgConfig::XCB)
  target_compile_definitions(updater_qt INTERFACE UPDATER_HAVE_XCB)
endif()

# The tool built against the other Qt major version, whose log a test compares.
set(UPDATER_OTHER_QT_TOOL "" CACHE FILEPATH "The upgrade tool built against the other Qt major version")

# The platform the tests run on: Qt 6's offscreen screen is 800 x 800 unless
# configured, Qt 5's is 800 x 600.
if(UPDATER_QT_MAJOR STREQUAL "5")
  set(UPDATER_TEST_QPA_PLATFORM "offscreen")
else()
  set(UPDATER_TEST_QPA_PLATFORM "offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/offscreen_screen.json")
endif()

# The Qt libraries the Debian package names when dpkg-shlibdeps is missing.
if(UPDATER_QT_MAJOR STREQUAL "5")
  set(UPDATER_QT_DEBIAN_PACKAGES "libqt5widgets5, libqt5gui5, libqt5core5a")
else()
  set(UPDATER_QT_DEBIAN_PACKAGES "libqt6widgets6, libqt6gui6, libqt6core6, libqt6statemachine6")
endif()
