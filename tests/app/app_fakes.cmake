# velunt_test_fakes_app: the fakes of everything the session controller takes through its
# services (app_fakes.h). The app and export tests link it, and so does the session benchmark,
# which is built without the tests: each folder that needs it includes this file, and the first
# one defines it.
include_guard(GLOBAL)
add_library(velunt_test_fakes_app STATIC ${CMAKE_CURRENT_LIST_DIR}/app_fakes.cpp ${CMAKE_CURRENT_LIST_DIR}/app_fakes.h)
target_include_directories(velunt_test_fakes_app PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velunt_test_fakes_app PUBLIC velunt_app)
velunt_warnings(velunt_test_fakes_app)
