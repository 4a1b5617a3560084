# The maker's identifiers are four hexadecimal digits, "0x" optional, case not
# minded: "04d2", "0x04D2" and "04D2" are one id, and "1234" is 0x1234, never
# decimal. The USB vendor and product ids (QX_USB_VID, QX_USB_PID) and the
# Bluetooth company identifier (QX_BLE_COMPANY_ID) follow this one rule.

# qx_parse_usb_id(<out> <error> <text>): <out> becomes the four lower-case digits
# and <error> empty, or <out> empty and <error> says what is wrong.
function(qx_parse_usb_id out error text)
  set(digits "${text}")
  if(digits MATCHES "^0[xX](.*)$")
    set(digits "${CMAKE_MATCH_1}")
  endif()
  if(digits MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
    string(TOLOWER "${digits}" digits)
    set(${out} "${digits}" PARENT_SCOPE)
    set(${error} "" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
    set(${error} "\"${text}\" is not four hexadecimal digits (with or without 0x, e.g. 04d2 or 0x04D2)" PARENT_SCOPE)
  endif()
endfunction()

# qx_hex4_setting(<name> <default note>): checks the setting <name> and stops
# the configuration with a message when it is malformed, before anything is
# generated from it. Sets <name>_HEX4 (four lower-case digits, as udev wants
# them) and shadows <name> with the C form "0x...." for the compile definitions.
macro(qx_hex4_setting name note)
  qx_parse_usb_id(_qx_hex4_digits _qx_hex4_error "${${name}}")
  if(NOT _qx_hex4_error STREQUAL "")
    message(FATAL_ERROR "${name}: ${_qx_hex4_error}. Set the maker's identifier, "
      "e.g. cmake -D${name}=04d2 (${note}).")
  endif()
  set(${name}_HEX4 "${_qx_hex4_digits}")
  set(${name} "0x${_qx_hex4_digits}")
  unset(_qx_hex4_digits)
  unset(_qx_hex4_error)
endmacro()

# qx_usb_id(<name>): a USB identifier (default 0000).
macro(qx_usb_id name)
  qx_hex4_setting(${name} "the default is 0000, which no real logger carries")
endmacro()

# qx_ble_company_id(<name>): the Bluetooth company identifier (default ffff).
macro(qx_ble_company_id name)
  qx_hex4_setting(${name} "the default is ffff, the value kept for products without an assigned identifier")
endmacro()
