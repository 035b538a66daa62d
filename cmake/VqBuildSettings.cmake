# Values that every tool of the box must share and that are fixed at build time:
# the checksum salt, the daily-password salt and the daily-password alphabet.
# The defaults are for development builds only; a production build sets its own
# values on the cmake command line (see README.md, "Build-time settings").
# Each value is checked here, so a wrong one stops the configuration.

set(VQ_CHECKSUM_SALT "fenkDev0Salt" CACHE STRING
  "Salt mixed into salted directory checksums: 12 ASCII letters and digits")
set(VQ_DAILY_PASSWORD_SALT "fenkBroker development salt for daily passwords - set your own at build" CACHE STRING
  "Built-in salt of the daily password: 71 printable ASCII characters")
set(VQ_DAILY_PASSWORD_ALPHABET "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqr" CACHE STRING
  "Characters of the daily password: 47 distinct ASCII letters and digits, in their order")

function(_vq_check_setting name value length pattern what)
  string(LENGTH "${value}" actual)
  if(NOT actual EQUAL length)
    message(FATAL_ERROR "${name} must have ${length} characters (${what}); it has ${actual}.")
  endif()
  if(NOT "${value}" MATCHES "${pattern}")
    message(FATAL_ERROR "${name} may hold only ${what}.")
  endif()
endfunction()

# Turns a text into a C string literal of hexadecimal escapes, so that quotes,
# backslashes and other punctuation of a salt need no further care.
function(_vq_c_literal out value)
  string(HEX "${value}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

_vq_check_setting(VQ_CHECKSUM_SALT "${VQ_CHECKSUM_SALT}" 12 "^[A-Za-z0-9]+$" "ASCII letters and digits")
_vq_check_setting(VQ_DAILY_PASSWORD_SALT "${VQ_DAILY_PASSWORD_SALT}" 71 "^[ -~]+$" "printable ASCII characters")
_vq_check_setting(VQ_DAILY_PASSWORD_ALPHABET "${VQ_DAILY_PASSWORD_ALPHABET}" 47 "^[A-Za-z0-9]+$"
  "ASCII letters and digits")
string(LENGTH "${VQ_DAILY_PASSWORD_ALPHABET}" _vq_alphabet_length)
math(EXPR _vq_last "${_vq_alphabet_length} - 1")
foreach(i RANGE ${_vq_last})
  string(SUBSTRING "${VQ_DAILY_PASSWORD_ALPHABET}" ${i} 1 c)
  math(EXPR next "${i} + 1")
  if(next LESS _vq_alphabet_length)
    string(SUBSTRING "${VQ_DAILY_PASSWORD_ALPHABET}" ${next} -1 rest)
    string(FIND "${rest}" "${c}" again)
    if(NOT again EQUAL -1)
      message(FATAL_ERROR "VQ_DAILY_PASSWORD_ALPHABET holds the character '${c}' twice.")
    endif()
  endif()
endforeach()

_vq_c_literal(VQ_CHECKSUM_SALT_LITERAL "${VQ_CHECKSUM_SALT}")
_vq_c_literal(VQ_DAILY_PASSWORD_SALT_LITERAL "${VQ_DAILY_PASSWORD_SALT}")
_vq_c_literal(VQ_DAILY_PASSWORD_ALPHABET_LITERAL "${VQ_DAILY_PASSWORD_ALPHABET}")

set(VQ_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vqbuildsettings.h.in
  ${VQ_GENERATED_INCLUDE_DIR}/vqbuildsettings.h @ONLY)
