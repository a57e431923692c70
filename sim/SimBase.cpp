// Device simulators are added here.
