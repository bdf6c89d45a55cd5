# The shell's windows and the program.
#
# apptheme    face table (Expat) and theme pictures with the bitmap
#             utilities; used by the control kit and every window.
# appshellui  TransferApp, TransferFrame, ToolBar, StatusBar, crash report.
# quillon-ferrule-free  the program: main.cpp plus the libraries, linked
#             with -rdynamic so that crash reports name its functions.
find_package(EXPAT REQUIRED)
# The crash report needs the toolkit's "qa" library (debug reports).
find_package(wxWidgets REQUIRED COMPONENTS qa core base xml)
set(QFF_WX_QA_LIBRARIES ${wxWidgets_LIBRARIES})

add_library(apptheme STATIC
  ${CMAKE_CURRENT_LIST_DIR}/face_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme_images.cpp
)
target_include_directories(apptheme PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(apptheme PUBLIC appbase qffwx EXPAT::EXPAT)

add_library(appshellui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/transfer_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_bar.cpp
)
target_include_directories(appshellui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(appshellui PUBLIC appcontrols apptheme appbase qffwx ${QFF_WX_QA_LIBRARIES})

add_executable(quillon-ferrule-free ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quillon-ferrule-free PRIVATE appshellui appdevice podlink ferrule)
target_link_options(quillon-ferrule-free PRIVATE -rdynamic)
set_target_properties(quillon-ferrule-free PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QFF_STAGE_DIR}/bin)
add_dependencies(quillon-ferrule-free theme)
