# Writes the recompiler's seed list for a guest ELF: one "0xADDRESS name" line per
# function symbol, sorted by address, so discovery starts from every real function.
#   cmake -DREADELF=... -DELF=... -DOUT=... -P seeds.cmake
execute_process(COMMAND "${READELF}" -sW "${ELF}" OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "seeds.cmake: ${READELF} -s ${ELF} failed (${rc})")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(entries "")
foreach(line IN LISTS lines)
  # "  Num: Value Size Type Bind Vis Ndx Name" with Type FUNC and a section index.
  if(line MATCHES "^ *[0-9]+: ([0-9a-f]+) +[0-9a-fx]+ FUNC +[A-Z]+ +[A-Z]+ +[0-9]+ +([^ ]+)$")
    string(TOUPPER "${CMAKE_MATCH_1}" address)
    list(APPEND entries "${address} ${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT entries)
  message(FATAL_ERROR "seeds.cmake: no function symbols in ${ELF}")
endif()
list(SORT entries)
list(REMOVE_DUPLICATES entries)
set(text "# Function entry points of ${ELF_NAME}, from its symbol table\n")
foreach(entry IN LISTS entries)
  string(APPEND text "0x${entry}\n")
endforeach()
# Unchanged text keeps the old file, so the recompilation after it is not redone.
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
