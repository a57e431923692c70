// pages are added here
