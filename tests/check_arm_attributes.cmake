# Fails unless each of FILES is built for the devices: ARMv7, VFPv3-D16,
# Thumb-2, floating-point arguments in VFP registers (hard float).
# READELF is the target's readelf.
set(wanted
  "Tag_CPU_arch: v7"
  "Tag_FP_arch: VFPv3-D16"
  "Tag_THUMB_ISA_use: Thumb-2"
  "Tag_ABI_VFP_args: VFP registers")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${READELF} -A ${file} OUTPUT_VARIABLE attributes RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} -A failed on ${file}")
  endif()
  foreach(tag IN LISTS wanted)
    string(FIND "${attributes}" "${tag}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${file}: no '${tag}' in\n${attributes}")
    endif()
  endforeach()
  message(STATUS "${file}: ${wanted}")
endforeach()
