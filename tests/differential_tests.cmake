# The differential test (tests/differential): generated xBase tables loaded
# through every transfer path of the built xbimport and compared with one
# INSERT per record, and loads that meet a failing server, connection or
# account. Each test starts a private server of its own
# (scripts/test_server.sh) and stops it at the end. The Python modules of
# Debian (dbfread) live with the system's interpreter.
#   ctest -L differential
#   tests/differential/harness.py --build build-test --seed N   (one seed)
#   scripts/soak.sh 10m                                          (new seeds)
set(XB_DIFF_PYTHON /usr/bin/python3)
set(XB_DIFF_HARNESS ${CMAKE_CURRENT_LIST_DIR}/differential/harness.py)

add_test(NAME differential_seeds
         COMMAND ${XB_DIFF_PYTHON} ${XB_DIFF_HARNESS}
                 --build ${PROJECT_BINARY_DIR} --fixed)
set_tests_properties(differential_seeds PROPERTIES
  LABELS differential RUN_SERIAL TRUE TIMEOUT 600)

foreach(xb_fault relay kill deadlock lockwait readonly noinsert)
  add_test(NAME differential_fault_${xb_fault}
           COMMAND ${XB_DIFF_PYTHON} ${XB_DIFF_HARNESS}
                   --build ${PROJECT_BINARY_DIR} --fault ${xb_fault})
  # Several checks are about how soon a run ends: alone on the machine.
  set_tests_properties(differential_fault_${xb_fault} PROPERTIES
    LABELS differential RUN_SERIAL TRUE TIMEOUT 300)
endforeach()
