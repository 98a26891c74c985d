# Static linking for the release build (VANTREL_STATIC_DEPS): the program maps fewer shared
# libraries at start-up and binds fewer symbols through the dynamic loader.
#
# Linked statically, as Debian ships their archives:
#   - the C++ runtime and libgcc (-static-libstdc++ -static-libgcc; GCC's runtime library exception
#     allows it);
#   - zlib (the imported target ZLIB::ZLIB is pointed at libz.a);
#   - SDL2_image with the codecs it is built with: libpng, libjpeg, libtiff (with libdeflate,
#     LERC, zstd and liblzma) and libwebp. All under permissive licences (zlib, libpng, IJG, BSD,
#     MIT, Apache 2.0, public domain).
# Left dynamic:
#   - libjbig, which libtiff uses: it is GPL, which a static copy would extend to the program;
#   - SDL2: Debian's libSDL2.a calls X11, Wayland, ALSA, PulseAudio, DRM and GBM directly rather
#     than opening them when a video or audio driver starts, so a static SDL2 still needs every
#     one of those libraries (and adds libpulse-simple) for one library less;
#   - libepoxy, EGL and GL: they are the system's driver.
# The imported target PkgConfig::SDL2_IMAGE is pointed at the archives, so every program of this
# build links them; the installed package still finds SDL2_image through pkg-config.

# In link order for linkers that read each archive once: a library before those it uses.
set(VANTREL_STATIC_ARCHIVES SDL2_image tiff webp png16 jpeg deflate Lerc zstd lzma)
set(archives)
foreach(name ${VANTREL_STATIC_ARCHIVES})
  find_library(VANTREL_STATIC_${name} NAMES lib${name}.a REQUIRED)
  list(APPEND archives ${VANTREL_STATIC_${name}})
endforeach()
find_library(VANTREL_SHARED_jbig NAMES jbig REQUIRED)
find_library(VANTREL_STATIC_z NAMES libz.a REQUIRED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${VANTREL_STATIC_z}
                                            IMPORTED_LOCATION_RELEASE ${VANTREL_STATIC_z})
# libtiff needs libjbig, libpng and libtiff need zlib and libm; LERC is C++, which the static
# runtime provides.
set_property(TARGET PkgConfig::SDL2_IMAGE PROPERTY INTERFACE_LINK_LIBRARIES
             ${archives} ${VANTREL_SHARED_jbig} ZLIB::ZLIB PkgConfig::SDL2 Threads::Threads m)
add_link_options(-static-libstdc++ -static-libgcc)
