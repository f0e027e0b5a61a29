# The two dictionaries are compiled into the program; editing one rebuilds it.
set(ORVO_LOCALE_FILES locales/ru.json locales/en.json)
set(ORVO_LOCALES_CPP ${CMAKE_BINARY_DIR}/generated/orvo/embedded_locales.cpp)
set(ORVO_LOCALE_DEPS "")
foreach(f IN LISTS ORVO_LOCALE_FILES)
  list(APPEND ORVO_LOCALE_DEPS ${CMAKE_SOURCE_DIR}/${f})
endforeach()
string(REPLACE ";" "|" ORVO_LOCALE_ARG "${ORVO_LOCALE_FILES}")
add_custom_command(
  OUTPUT ${ORVO_LOCALES_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${ORVO_LOCALES_CPP} -DSRC_DIR=${CMAKE_SOURCE_DIR} -DFILES=${ORVO_LOCALE_ARG}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_locales.cmake
  DEPENDS ${ORVO_LOCALE_DEPS} ${CMAKE_SOURCE_DIR}/cmake/embed_locales.cmake
  COMMENT "Embedding locales"
  VERBATIM)
target_sources(orvo_core PRIVATE ${ORVO_LOCALES_CPP})
