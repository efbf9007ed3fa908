# The secure refresh token store against a real Secret Service: gnome-keyring in a private D-Bus
# session, with HOME and the XDG directories inside the build tree.
if(TARGET features_auth_tests)
  add_test(NAME keychain_contract
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_with_keyring.sh ${CMAKE_CURRENT_BINARY_DIR}/keychain-contract
            $<TARGET_FILE:features_auth_tests> --gtest_filter=SecureStoreContract.*)
  set_tests_properties(keychain_contract PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 120
    RUN_SERIAL TRUE)
endif()
