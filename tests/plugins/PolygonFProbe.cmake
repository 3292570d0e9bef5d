# The stand-in for the outside class PolygonF, which the tests and the fuzz
# targets load by path.
vt_add_plugin(PolygonFProbe TEST_ONLY SOURCES ${CMAKE_CURRENT_LIST_DIR}/PolygonFProbe.cpp)
