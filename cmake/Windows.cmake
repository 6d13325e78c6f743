# What the Windows build does differently: a GUI program without a console
# window, and the third-party notice beside the executable, which the licences
# of what it carries statically ask for.
#
#   cmake --install BUILD --prefix DIR   # DIR/lumarex-upgrade-tool.exe and its notice

set_target_properties(lumarex-upgrade-tool PROPERTIES WIN32_EXECUTABLE ON)

set(UPDATER_THIRD_PARTY_NOTICE ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/THIRD-PARTY-NOTICES.txt)
add_custom_command(TARGET lumarex-upgrade-tool POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${UPDATER_THIRD_PARTY_NOTICE} $<TARGET_FILE_DIR:lumarex-upgrade-tool>/
  VERBATIM)
install(FILES ${UPDATER_THIRD_PARTY_NOTICE} DESTINATION bin)
# No symbol table in the shipped executable.
target_link_options(lumarex-upgrade-tool PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
