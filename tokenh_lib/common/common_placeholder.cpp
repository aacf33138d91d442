// Trace records and the logging set-up live here.
