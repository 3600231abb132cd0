# The LBP model generator's sources and every file its tables depend on
# (sourced by the scripts that build the tables outside CMake or reuse them).
# It draws night roads with the scenario tests' renderer, which also links
# the generated Haar templates (haar_templates.cpp, not listed here).
lbp_gen_sources=(adas/vision/tools/lbp_model_gen.cpp adas/vision/lbp_engine.cpp tools/adas_host/road_scene.cpp)
lbp_gen_includes=(-Iadas/vision -Itools/adas_host)
lbp_in=("${lbp_gen_sources[@]}" adas/include/lbp_engine.h adas/include/lbp_models.h adas/include/lbp_model.h
  tools/adas_host/road_scene.h adas/include/geometry_types.h)
