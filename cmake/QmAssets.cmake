# qm_asset_table(<target> SYMBOL <function> DIST <folder> DEPENDS <files...>)
# Compresses every file of <folder> into a generated read-only asset table, a static
# library <target> that defines `const qm::config::AssetTable& qm::config::<function>()`.
# DEPENDS lists what the folder's content is made from, so the table follows it.
function(qm_asset_table target)
  cmake_parse_arguments(ARG "" "SYMBOL;DIST" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND qm-asset-gen ${ARG_DIST} ${out} ${ARG_SYMBOL}
    DEPENDS qm-asset-gen ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_DIST} as ${ARG_SYMBOL}()"
    VERBATIM)
  add_library(${target} STATIC ${out})
  qm_unity_skip_generated(${target})
  target_link_libraries(${target} PUBLIC qm_config)
endfunction()
