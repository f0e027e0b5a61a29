# ICU's character properties give Unicode simple case folding (e-mail
# comparison of the response cache's owner).
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(orvo_core PUBLIC PkgConfig::ICU_UC)
