# cmake -DSOURCE_DIR=<repository> -DXGETTEXT=<xgettext> -DOUTPUT=<file> -P extract.cmake
#
# Extracts the "language" message template from every C++ file under
# app/, with source locations relative to the repository and file names
# only (no line numbers, so that moving code does not touch the template).
# The template is rewritten only when something other than its creation
# date changed, so an unchanged source tree leaves its text alone (it is
# only touched, which tells the build it is current).
cmake_minimum_required(VERSION 3.18)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/app/*.cpp ${SOURCE_DIR}/app/*.h)
list(SORT sources)

set(scratch ${OUTPUT}.new)
execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --force-po --sort-output
          --add-location=file --add-comments=TRANSLATORS:
          --keyword=_ --keyword=wxTRANSLATE --keyword=wxPLURAL:1,2
          --keyword=wxGETTEXT_IN_CONTEXT:1c,2 --keyword=wxTRANSLATE_IN_CONTEXT:1c,2
          --keyword=TranslateOnWorker
          --package-name=quillon-ferrule-free --copyright-holder=Quillon
          --output=${scratch} ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${scratch})
  message(FATAL_ERROR "xgettext failed")
endif()

# The header is the catalogue's own: UTF-8, no date.
file(READ ${scratch} text)
string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" text "${text}")
string(REPLACE "charset=CHARSET" "charset=UTF-8" text "${text}")
file(REMOVE ${scratch})

set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
else()
  file(TOUCH ${OUTPUT})
endif()
