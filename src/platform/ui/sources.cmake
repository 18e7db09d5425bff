# SPDX-License-Identifier: Apache-2.0
# UI platform layer: the back-end registry, the headless and terminal
# back-ends, and GLib for the notification core of src/ui (the session bus
# of the distributed signal is the session-bus module, platform/bus). The GTK 4
# back-end is a library of its own (qxnet_ui_gtk), so libqxnet never links GTK.
pkg_check_modules(QXUI_GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)
list(APPEND QXNET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headless.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal.cpp)
list(APPEND QXNET_PRIVATE_LIBS PkgConfig::QXUI_GLIB)
list(APPEND QXNET_PC_REQUIRES_PRIVATE glib-2.0)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/ui/resources.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  QXNET_LOCALEDIR="${CMAKE_INSTALL_FULL_LOCALEDIR}")

pkg_check_modules(QXUI_GTK4 IMPORTED_TARGET GLOBAL gtk4)
if(QXUI_GTK4_FOUND)
  set(QXNET_UI_GTK_DIR ${CMAKE_CURRENT_LIST_DIR}/gtk)
endif()

# The GTK 4 back-end, a library of its own for GTK hosts.
if(QXUI_GTK4_FOUND)
  add_library(qxnet_ui_gtk SHARED ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_backend.cpp)
  set_target_properties(qxnet_ui_gtk PROPERTIES
    OUTPUT_NAME qxnet-ui-gtk VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(qxnet_ui_gtk PRIVATE QXNET_BUILDING)
  target_link_libraries(qxnet_ui_gtk PUBLIC qxnet PRIVATE PkgConfig::QXUI_GTK4)
  # (Not with clang's sanitizers, whose runtime only the programs carry.)
  if(NOT ((QXNET_SANITIZE OR QXNET_TSAN) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(qxnet_ui_gtk PRIVATE -Wl,--no-undefined)
  endif()
  add_library(qxnet::ui_gtk ALIAS qxnet_ui_gtk)
  # A package of its own, with its CMake targets, so that libqxnet and its
  # development files never pull in GTK.
  install(TARGETS qxnet_ui_gtk EXPORT qxnetGtkTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ui-gtk NAMELINK_COMPONENT dev)
  install(EXPORT qxnetGtkTargets NAMESPACE qxnet:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qxnet
    COMPONENT ui-gtk)
endif()
# The same back-end for hosts in this tree that link qxnet_static (one copy
# of the library, so one back-end registry).
if(QXUI_GTK4_FOUND)
  add_library(qxnet_ui_gtk_static STATIC ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_backend.cpp)
  target_link_libraries(qxnet_ui_gtk_static PUBLIC qxnet_static PkgConfig::QXUI_GTK4)
endif()

# Translations of the library's own texts and those of qxnet-gtk (gettext
# domain "qxnet"): po/<lang>.po is compiled and installed as
# <localedir>/<lang>/LC_MESSAGES/qxnet.mo; target qxnet_pot refreshes the
# template po/qxnet.pot from the sources.
find_program(QXNET_MSGFMT msgfmt)
find_program(QXNET_XGETTEXT xgettext)
file(GLOB QXNET_PO_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/po/*.po)
if(QXNET_MSGFMT AND QXNET_PO_FILES)
  set(QXNET_MO_FILES "")
  foreach(po ${QXNET_PO_FILES})
    get_filename_component(lang ${po} NAME_WE)
    set(mo ${PROJECT_BINARY_DIR}/locale/${lang}/LC_MESSAGES/qxnet.mo)
    add_custom_command(OUTPUT ${mo} COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/locale/${lang}/LC_MESSAGES
      COMMAND ${QXNET_MSGFMT} --check -o ${mo} ${po} DEPENDS ${po} VERBATIM)
    list(APPEND QXNET_MO_FILES ${mo})
    install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
  endforeach()
  add_custom_target(qxnet_translations ALL DEPENDS ${QXNET_MO_FILES})
endif()
if(QXNET_XGETTEXT)
  add_custom_target(qxnet_pot
    COMMAND ${QXNET_XGETTEXT} --from-code=UTF-8 --language=C++ --keyword=_ --keyword=N_ --keyword=dgettext:2
      --keyword=ngettext:1,2 --add-comments=TRANSLATORS: --package-name=qxnet
      --package-version=${PROJECT_VERSION} --msgid-bugs-address= -o ${PROJECT_SOURCE_DIR}/po/qxnet.pot
      src/ui/resources.cpp src/platform/ui/gtk/gtk_backend.cpp tools/qxnet-gtk/main.cpp tools/qxnet-gtk/list_page.cpp
      tools/qxnet-gtk/settings_page.cpp tools/qxnet-gtk/ap_chooser.cpp tools/qxnet-gtk/dialogs.cpp
      tools/qxnet-gtk/wizard.cpp tools/qxnet-gtk/form.cpp
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
endif()
