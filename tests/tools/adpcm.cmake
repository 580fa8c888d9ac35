# The SPU ADPCM encoder (tools/adpcm), checked against the SPU's own decoder.
if(TARGET adpcm_encoder)
  psx_test(adpcm_encoder_test LABEL tools
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/adpcm_test.cpp
    LIBS adpcm_encoder devices runtime gpu)
endif()
