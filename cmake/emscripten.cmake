# Build for the browser with the Emscripten that em++ belongs to: its own
# toolchain file, found beside the real em++ (on PATH, or as MODEMLIST_EMXX).
find_program(MODEMLIST_EMXX em++ REQUIRED)
file(REAL_PATH ${MODEMLIST_EMXX} modemlist_emscripten)
cmake_path(GET modemlist_emscripten PARENT_PATH modemlist_emscripten)
include(${modemlist_emscripten}/cmake/Modules/Platform/Emscripten.cmake)
