velmora_fuzz(cron SOURCES cron_fuzz.cpp LIBS ext_cron)
