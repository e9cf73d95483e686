# cmake -DRESOURCES=<folder> -P check_default_folders.cmake
foreach(_name Colors Brushes Gradients Documents)
  file(GLOB _entries "${RESOURCES}/${_name}/*")
  if(NOT _entries)
    message(FATAL_ERROR "The default folder ${RESOURCES}/${_name} is missing or empty")
  endif()
endforeach()
