# holdlerp_extra_plugins(files_var archs_var): the plug-in files of every
# class in each folder of HOLDLERP_EXTRA_PLUGIN_DIRS (another platform's
# build), and deken's platform name for each. Only suffixes that name their
# platform are taken, so that a second build for this platform cannot slip in.
# Used at install time and by deken.cmake, after the manifest is included.

set(holdlerp_extra_suffixes
  .m_i386 Windows-i386-32
  .m_amd64 Windows-amd64-32
  .l_i386 Linux-i386-32
  .l_amd64 Linux-amd64-32
  .l_arm64 Linux-arm64-32
  .d_amd64 Darwin-amd64-32
  .d_arm64 Darwin-arm64-32
  .linux-amd64-64.so Linux-amd64-64
  .linux-arm64-64.so Linux-arm64-64
  .windows-amd64-64.dll Windows-amd64-64
  # A universal file names each processor it holds.
  .d_fat Darwin-amd64-32+Darwin-arm64-32
  .darwin-fat-64.so Darwin-amd64-64+Darwin-arm64-64)

function(holdlerp_extra_plugins files_var archs_var)
  set(files)
  set(archs)
  foreach(dir IN LISTS HOLDLERP_EXTRA_PLUGIN_DIRS)
    set(found)
    set(missing)
    set(pairs ${holdlerp_extra_suffixes})
    while(pairs)
      list(POP_FRONT pairs suffix arch)
      set(present)
      foreach(class IN LISTS HOLDLERP_CLASSES)
        if(EXISTS "${dir}/${class}${suffix}")
          list(APPEND present "${dir}/${class}${suffix}")
        else()
          list(APPEND missing "${class}${suffix}")
        endif()
      endforeach()
      if(present)
        list(LENGTH present n_present)
        list(LENGTH HOLDLERP_CLASSES n_classes)
        if(NOT n_present EQUAL n_classes)
          message(FATAL_ERROR "${dir} has only some of the ${suffix} plug-in files: ${present}")
        endif()
        list(APPEND found ${present})
        string(REPLACE "+" ";" arch "${arch}")
        list(APPEND archs ${arch})
      endif()
    endwhile()
    if(NOT found)
      message(FATAL_ERROR "HOLDLERP_EXTRA_PLUGIN_DIRS: no plug-in files of another platform in ${dir}")
    endif()
    list(APPEND files ${found})
  endforeach()
  set(${files_var} ${files} PARENT_SCOPE)
  set(${archs_var} ${archs} PARENT_SCOPE)
endfunction()
