# cmake -DTTL=<bundle>/dsp.ttl -P Lv2ChoiceValues.cmake
#
# Puts the LV2 scale points of every choice parameter at the values the plug-in
# really exchanges with the host.
#
# A choice parameter travels over LV2 as its item index (lv2:minimum 0,
# lv2:maximum items - 1), but JUCE 7's writer gives its scale points the
# normalised positions 0 ... 1. A host would then label the index 1 ("Major")
# with the last item and, when the user picks "Major" from its menu, send
# 0.067, which selects the first item. Here the i-th scale point of such a
# parameter gets the value minimum + i. Switches (0 and 1 either way) and
# files already written with real values are left as they are, so the script
# is safe to run on any writer's output.

if(NOT TTL OR NOT EXISTS "${TTL}")
    message(FATAL_ERROR "Lv2ChoiceValues: no TTL file given")
endif()

file(READ "${TTL}" original)

# Turtle is full of the characters CMake lists treat specially; hide them
# while the file is cut into blocks, one blank-line separated block per subject.
set(text "${original}")
string(REPLACE ";" "<semi>" text "${text}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")
string(REPLACE "\n\n" ";" blocks "${text}")

set(fixed "")
set(changed 0)
foreach(block IN LISTS blocks)
    if(block MATCHES "lv2:enumeration" AND NOT block MATCHES "lv2:toggled"
       AND block MATCHES "lv2:minimum (-?[0-9]+)[ \t]")
        set(minimum "${CMAKE_MATCH_1}")
        if(block MATCHES "lv2:maximum (-?[0-9]+)[ \t]")
            set(maximum "${CMAKE_MATCH_1}")
            string(REGEX MATCHALL "rdf:value [-0-9.e]+ " values "${block}")
            list(LENGTH values count)
            list(GET values -1 last)
            math(EXPR items "${maximum} - ${minimum} + 1")
            if(count EQUAL items AND count GREATER 2 AND last STREQUAL "rdf:value 1 ")
                set(rest "${block}")
                set(block "")
                set(index 0)
                while(rest MATCHES "^(.*)rdf:value [-0-9.e]+ (.*)$")
                    # Greedy: this is the last scale point still to be mended.
                    math(EXPR value "${maximum} - ${index}")
                    set(block "rdf:value ${value} ${CMAKE_MATCH_2}${block}")
                    set(rest "${CMAKE_MATCH_1}")
                    math(EXPR index "${index} + 1")
                endwhile()
                set(block "${rest}${block}")
                set(changed 1)
            endif()
        endif()
    endif()
    list(APPEND fixed "${block}")
endforeach()

if(changed)
    string(REPLACE ";" "\n\n" text "${fixed}")
    string(REPLACE "<semi>" ";" text "${text}")
    string(REPLACE "<open>" "[" text "${text}")
    string(REPLACE "<close>" "]" text "${text}")
    file(WRITE "${TTL}" "${text}")
endif()
