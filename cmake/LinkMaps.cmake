# VELDRA_LINK_MAPS: a linker map beside each shipped binary (<file>.map),
# which the release check reads to see every library that went into it.
foreach(target VELDRADLL1 veldra veldra-scalesim veldra-sim-page)
  if(TARGET ${target})
    target_link_options(${target} PRIVATE "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  endif()
endforeach()
