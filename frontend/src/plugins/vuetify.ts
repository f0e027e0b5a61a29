import 'vuetify/styles';
import { createVuetify } from 'vuetify';

export const vuetify = createVuetify({
  theme: {
    defaultTheme: 'orvoDark',
    themes: {
      orvoDark: {
        dark: true,
        colors: {
          background: '#161617',
          surface: '#1c1c1e',
          'surface-bright': '#232325',
          'on-surface': '#e7e7e9',
          primary: '#4f8cff',
          secondary: '#7563a8',
          success: '#3dc7ff',
          warning: '#cfa53f',
          error: '#ff8a8a',
          info: '#56c8ff',
        },
        variables: {
          'border-color': '#2a2a2c',
          'border-opacity': 1,
          'medium-emphasis-opacity': 0.65,
        },
      },
    },
  },
  defaults: {
    VBtn: { variant: 'flat', rounded: 'lg' },
    VCard: { rounded: 'lg' },
    VTextField: { variant: 'outlined', density: 'comfortable' },
  },
});
