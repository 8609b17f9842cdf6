# cmake -DINPUT=<catalogue.ts> -DOUTPUT=<flat.ts> -P flatten_catalogue.cmake
#
# The interface catalogue is looked up by the Korean text alone (with the disambiguation where the
# code gives one), whatever context the code asks under: the same Korean text has one English text
# everywhere. lupdate files a text under the class or helper it was found in, so the same text can
# stand in several contexts; this puts every message into the one context "Velunt" and keeps the
# first of equal texts.

cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" text)
string(FIND "${text}" "<context>" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${INPUT}: no <context>")
endif()
string(SUBSTRING "${text}" 0 ${first} out)
string(APPEND out "<context>\n    <name>Velunt</name>\n")

set(seen "")
while(TRUE)
  string(FIND "${text}" "<message" start)
  if(start EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "</message>" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${INPUT}: <message> without its end")
  endif()
  math(EXPR end "${end} + 10")
  string(SUBSTRING "${text}" 0 ${end} msg)
  string(SUBSTRING "${text}" ${end} -1 text)
  string(REGEX MATCH "<source>[^<]*</source>" source "${msg}")
  string(REGEX MATCH "<comment>[^<]*</comment>" comment "${msg}")
  string(SHA1 key "${source}${comment}")
  list(FIND seen "${key}" index)
  if(index EQUAL -1)
    list(APPEND seen "${key}")
    string(APPEND out "    ${msg}\n")
  endif()
endwhile()
string(APPEND out "</context>\n</TS>\n")
file(WRITE "${OUTPUT}.part" "${out}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
