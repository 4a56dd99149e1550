# The Windows build links static MinGW builds of the libraries the Linux build takes from pkg-config
# (tools/windows-libs.sh makes them; VT_WINDOWS_LIBS is the folder it prints). The targets carry the same
# names as the pkg-config ones, so the rest of the build does not tell the platforms apart.
if(NOT VT_WINDOWS_LIBS OR NOT EXISTS "${VT_WINDOWS_LIBS}/.complete")
    message(FATAL_ERROR "VT_WINDOWS_LIBS must name the folder that tools/windows-libs.sh printed")
endif()

set(_vt_lib "${VT_WINDOWS_LIBS}/lib")
function(_vt_windows_library name)
    add_library(${name} INTERFACE IMPORTED GLOBAL)
    set(files "")
    foreach(library ${ARGN})
        if(library MATCHES "^lib")
            list(APPEND files "${_vt_lib}/${library}")
        else()
            list(APPEND files "${library}")
        endif()
    endforeach()
    set_target_properties(${name} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include;${VT_WINDOWS_LIBS}/include"
        INTERFACE_LINK_LIBRARIES "${files}"
        # Static FLAC, and static libsndfile's codec libraries, must not be declared as imported from DLLs.
        INTERFACE_COMPILE_DEFINITIONS "FLAC__NO_DLL")
endfunction()

_vt_windows_library(PkgConfig::VT_CODECS libFLAC.a libvorbisenc.a libvorbisfile.a libvorbis.a libogg.a)
_vt_windows_library(PkgConfig::VT_FFTW libfftw3f.a)
_vt_windows_library(PkgConfig::VT_SOXR libsoxr.a)
_vt_windows_library(PkgConfig::VT_SNDFILE libsndfile.a libmp3lame.a libmpg123.a libopus.a libFLAC.a
    libvorbisenc.a libvorbis.a libogg.a shlwapi)
_vt_windows_library(PkgConfig::VT_PUGIXML libpugixml.a)
# This JUCE is built to read PNG and JPEG images and zip streams through the system's libraries.
_vt_windows_library(vt_windows_images libpng16.a libjpeg.a /usr/x86_64-w64-mingw32/lib/libz.a)
# The Windows Media reader's interface identifiers, its memory stream and COM; Media Foundation itself is
# opened at run time. The worker pool sleeps through WaitOnAddress (the synchronization API set).
_vt_windows_library(vt_windows_system mfuuid shlwapi ole32 synchronization)

# Everything the plug-in's DLL and the Windows programs need is inside them: only system DLLs are imported.
add_link_options(-static)
# JUCE's larger translation units have more sections than the default object format holds.
add_compile_options(-Wa,-mbig-obj)
