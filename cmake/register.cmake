# Makes a fresh registry at DB holding those of the libraries LIBS that are built, registered with
# REGSVR (a partial build registers what it has).
file(REMOVE ${DB} ${DB}-wal ${DB}-shm)
set(ENV{KN_REGISTRY} ${DB})
set(built)
foreach(lib ${LIBS})
  if(EXISTS ${lib})
    list(APPEND built ${lib})
  endif()
endforeach()
if(NOT built)
  return()
endif()
# A system-wide registry on the machine stays out of the tests (set(ENV) cannot set it empty).
execute_process(COMMAND ${CMAKE_COMMAND} -E env KN_SYSTEM_REGISTRY= ${REGSVR} ${built}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "registering ${built} failed")
endif()
