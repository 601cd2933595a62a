# The one list of sources, shared by the CMake build and the gem's extconf.
get_filename_component(KELVANE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(GLOB KELVANE_CORE_SOURCES CONFIGURE_DEPENDS
     ${KELVANE_ROOT}/core/*.cpp ${KELVANE_ROOT}/scene/*.cpp ${KELVANE_ROOT}/image/*.cpp
     ${KELVANE_ROOT}/render/view_state.cpp ${KELVANE_ROOT}/render/view_commands.cpp)
file(GLOB KELVANE_RENDER_SOURCES CONFIGURE_DEPENDS ${KELVANE_ROOT}/render/*.cpp)
list(REMOVE_ITEM KELVANE_RENDER_SOURCES
     ${KELVANE_ROOT}/render/view_state.cpp ${KELVANE_ROOT}/render/view_commands.cpp)
file(GLOB KELVANE_BINDING_SOURCES CONFIGURE_DEPENDS ${KELVANE_ROOT}/binding/*.cpp)
# Fonts and text layout (FreeType, fontconfig): part of the engine without
# the interpreter and without GL.
file(GLOB KELVANE_TEXT_SOURCES CONFIGURE_DEPENDS ${KELVANE_ROOT}/text/*.cpp)
list(APPEND KELVANE_CORE_SOURCES ${KELVANE_TEXT_SOURCES})
