# vantrel_embed_form(<target> <form file> <register function>): converts the text form at build
# time and compiles the generated source into <target>, which calls <register function>() to
# register the stream under its root class name in upper case. A syntax error fails the build.
#
# The form compiler is named Vantrel3D::formc: inside the source tree an alias of the target built
# there, in an installed package the imported program, so the same function serves both.
function(vantrel_embed_form target form function)
  get_filename_component(stem ${form} NAME_WE)
  get_filename_component(source ${form} ABSOLUTE)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}.form.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND Vantrel3D::formc embed ${source} ${generated} ${function}
    DEPENDS Vantrel3D::formc ${source}
    COMMENT "Embedding form ${form}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
