# cmake -DRENDER=<melvar-render> -DVERSION=<x.y.z> -DOUT=<melvar-render.1> -P ManPage.cmake
#
# Writes melvar-render's manual page from what `melvar-render --help` prints,
# so the page can never describe options the program does not have. The help
# is laid out as the usage lines, "options:" with one entry an option (the
# option and its value in capitals, spaces, its text; continuation lines
# indented further), and a closing paragraph; the page keeps every word of it,
# in order.

cmake_minimum_required(VERSION 3.22)

if(NOT RENDER OR NOT OUT OR NOT VERSION)
    message(FATAL_ERROR "ManPage: RENDER, VERSION and OUT are needed")
endif()

execute_process(COMMAND ${RENDER} --help OUTPUT_VARIABLE help RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT help MATCHES "options:")
    message(FATAL_ERROR "ManPage: '${RENDER} --help' failed (${status}): ${help}")
endif()

# Text as troff sets it: backslashes escaped, every hyphen a minus sign (the
# options are typed as such), and no line read as a request.
function(troff_text input output_var)
    string(REPLACE "\\" "\\e" text "${input}")
    string(REPLACE "-" "\\-" text "${text}")
    if(text MATCHES "^[.']")
        set(text "\\&${text}")
    endif()
    set(${output_var} "${text}" PARENT_SCOPE)
endfunction()

# CMake lists split on semicolons, except inside square brackets; the help's
# own are kept aside while it is cut into lines.
string(REPLACE ";" "<semicolon>" help "${help}")
string(REPLACE "[" "<open>" help "${help}")
string(REPLACE "]" "<close>" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

set(synopsis "")
set(options "")
set(closing "")
set(part usage)
foreach(line IN LISTS lines)
    string(REPLACE "<semicolon>" ";" line "${line}")
    string(REPLACE "<open>" "[" line "${line}")
    string(REPLACE "<close>" "]" line "${line}")
    if(part STREQUAL "usage")
        if(line STREQUAL "options:")
            set(part options)
        elseif(line MATCHES "^(usage:)? *(melvar-render.*)$")
            troff_text("${CMAKE_MATCH_2}" text)
            string(APPEND synopsis "${text}\n.br\n")
        endif()
    elseif(part STREQUAL "options")
        if(line STREQUAL "")
            if(NOT options STREQUAL "")
                set(part closing)
            endif()
        elseif(line MATCHES "^  (-[^ ]*( [A-Z][^ ]*)?)( +(.*))?$")
            # A new option: its name and value, then its text when on the same line.
            troff_text("${CMAKE_MATCH_1}" name)
            string(APPEND options ".TP\n.B ${name}\n")
            if(CMAKE_MATCH_4)
                troff_text("${CMAKE_MATCH_4}" text)
                string(APPEND options "${text}\n")
            endif()
        else()
            string(STRIP "${line}" line)
            troff_text("${line}" text)
            string(APPEND options "${text}\n")
        endif()
    elseif(NOT line STREQUAL "")
        troff_text("${line}" text)
        string(APPEND closing "${text}\n")
    endif()
endforeach()

if(synopsis STREQUAL "" OR options STREQUAL "")
    message(FATAL_ERROR "ManPage: no usage lines or no options in the help of ${RENDER}:\n${help}")
endif()

file(WRITE "${OUT}.new"
".TH MELVAR\\-RENDER 1 \"\" \"Melvar ${VERSION}\" \"User Commands\"
.nh
.ad l
.SH NAME
melvar\\-render \\- run audio files through the Melvar pitch corrector offline
.SH SYNOPSIS
${synopsis}.SH DESCRIPTION
.B melvar\\-render
reads a mono or stereo WAV, AIFF, FLAC or Ogg Vorbis file, runs it through
Melvar's processor exactly as a plug-in host does, and writes the result as
a WAV file with the latency compensated. With no arguments it renders a
built\\-in demo, a short sung phrase out of tune, into the current folder.
Errors print one line on standard error and exit with status 1.
.SH OPTIONS
${options}.SH NOTES
${closing}.SH SEE ALSO
The Melvar plug\\-ins (LV2 and VST3) and the standalone app
.BR melvar .
")
file(RENAME "${OUT}.new" "${OUT}")
