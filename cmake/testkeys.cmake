# velmora_test_key_pair(<dir> <private-var> <public-var>)
# Makes an RSA 4096 key pair in <dir> at configure time, once per build tree
# (the private half never leaves the build tree), for tests that sign update
# descriptors; the callers share one <dir>, as generating a key takes seconds. Sets <private-var> and <public-var> to the two PEM paths.
function(velmora_test_key_pair dir private_var public_var)
  find_program(VELMORA_OPENSSL openssl REQUIRED)
  if(NOT EXISTS ${dir}/pub.pem)
    file(MAKE_DIRECTORY ${dir})
    execute_process(COMMAND ${VELMORA_OPENSSL} genrsa -out ${dir}/key.pem 4096
                    RESULT_VARIABLE rc1 OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${VELMORA_OPENSSL} rsa -in ${dir}/key.pem -pubout -out ${dir}/pub.pem
                    RESULT_VARIABLE rc2 OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
      message(FATAL_ERROR "could not make the test key pair in ${dir}")
    endif()
  endif()
  set(${private_var} ${dir}/key.pem PARENT_SCOPE)
  set(${public_var} ${dir}/pub.pem PARENT_SCOPE)
endfunction()
