# SPDX-License-Identifier: Apache-2.0
# The layers' views refuse an include that points up and take one that
# points down: a file of ppd/ may include paper/, not app/.
#   cmake -DCOMPILER=... -DVIEWS=BUILD/layers -DWORK=DIR -P layers_test.cmake
function(compiles view header result_var output_var)
  file(WRITE ${WORK}/probe.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I ${VIEWS}/${view} ${WORK}/probe.cpp
    RESULT_VARIABLE result ERROR_VARIABLE output)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

compiles(ppd paper/models.h down_result down_output)
if(NOT down_result EQUAL 0)
  message(FATAL_ERROR "ppd/ may include paper/, but the compiler said:\n${down_output}")
endif()
compiles(reapply queue/set_length.h down_result down_output)
if(NOT down_result EQUAL 0)
  message(FATAL_ERROR "reapply/ may include queue/, but the compiler said:\n${down_output}")
endif()
foreach(pair "ppd;queue/set_length.h" "queue;app/set.h" "report;app/apply.h" "report;queue/set_length.h" "kept;queue/queue_file.h" "paper;ppd/custom_paper.h" "base;paper/points.h"
             "store;queue/queue_file.h" "cups;store/whole_file.h" "confine;store/file_replace.h"
             "kept;app/apply.h" "watch;app/watch.h" "base;watch/pass_schedule.h"
             "lookup;queue/queue_file.h" "base;lookup/queue_lookup.h"
             "reapply;app/set.h" "queue;reapply/apply_kept.h" "report;reapply/apply_report.h"
             "kept;reapply/kept_files.h")
  list(GET pair 0 view)
  list(GET pair 1 header)
  compiles(${view} ${header} up_result up_output)
  if(up_result EQUAL 0 OR NOT up_output MATCHES "${header}: No such file")
    message(FATAL_ERROR "${view}/ must not include ${header}; the compiler said:\n${up_output}")
  endif()
endforeach()
message(STATUS "each layer sees only itself and the layers below it")
