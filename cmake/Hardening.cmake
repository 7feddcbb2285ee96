# What Debian's build flags add for hardening, in the optimised builds only:
# _FORTIFY_SOURCE needs the optimiser, and glibc warns (an error here) without it.
if(LOGPI_HARDENING)
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${optimised}:-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
  add_link_options("$<${optimised}:LINKER:-z,relro,-z,now>")
endif()
