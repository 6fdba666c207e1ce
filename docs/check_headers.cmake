# check_headers.cmake - every header of the reference opens with a @file
# block: Doxygen checks the members only of documented files, so a header
# without one would let undocumented symbols pass.
# cmake -DHEADERS="a.h;b.h" -P check_headers.cmake
foreach(header ${HEADERS})
  file(READ ${header} text)
  string(FIND "${text}" "@file" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${header}: no @file documentation block (the reference would not check its symbols)")
  endif()
endforeach()
