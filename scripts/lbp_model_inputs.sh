# The LBP model generator's sources and every file its tables depend on
# (sourced by the scripts that build the tables outside CMake or reuse them).
lbp_gen_sources=(adas/vision/tools/lbp_model_gen.cpp adas/vision/lbp_engine.cpp)
lbp_in=("${lbp_gen_sources[@]}" adas/include/lbp_engine.h adas/include/lbp_models.h adas/include/lbp_model.h)
