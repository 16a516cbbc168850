# TAVLO_CPU_SIGNATURE: a digest of the build machine's processor and its instruction-set
# flags. Builds for the machine's own instruction set put it on their command lines, so that
# the compiler cache, which sees only "-march=native", never reuses objects made for another
# processor.
set(TAVLO_CPU_SIGNATURE generic)
if(EXISTS /proc/cpuinfo)
  file(STRINGS /proc/cpuinfo _tavlo_cpu_lines REGEX "^(flags|model name|vendor_id|Features|CPU part)[ \t]*:" LIMIT_COUNT 8)
  string(SHA256 _tavlo_cpu_digest "${_tavlo_cpu_lines}")
  string(SUBSTRING ${_tavlo_cpu_digest} 0 16 TAVLO_CPU_SIGNATURE)
endif()
