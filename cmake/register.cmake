# Makes a fresh registry at DB holding the libraries LIBS, registered with REGSVR.
file(REMOVE ${DB} ${DB}-wal ${DB}-shm)
set(ENV{KN_REGISTRY} ${DB})
execute_process(COMMAND ${REGSVR} ${LIBS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "registering ${LIBS} failed")
endif()
